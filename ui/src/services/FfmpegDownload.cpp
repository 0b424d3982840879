/*
 * Downloads the FFmpeg archive and installs it under a target folder, with the user's consent and
 * a progress window. The caller sets the address and the expected checksum, then calls askAndRun,
 * which prompts and starts the worker thread. On that thread run() fetches the archive to a
 * temporary file, compares its SHA-256 with the expected one and unpacks it. Each step returns a
 * text that is empty on success and names the failure otherwise, and the last one is kept for
 * getResult(). The existing installation stays in place until a complete new one has been
 * unpacked.
 */
#include "ui/services/FfmpegDownload.h"

#include <cstdlib>
#include <unistd.h>

#include <juce_cryptography/juce_cryptography.h>

#include "ui/services/FfmpegConstants.h"
#include "ui/services/ServiceAddress.h"

namespace QLN
{
namespace
{
constexpr int maxRedirects = 5;
constexpr int blockSize = 1024;
constexpr int writeBufferSize = 16384;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location header made absolute against the address that answered with it.
juce::String resolveLocation(const juce::String& location, const juce::String& from)
{
    if (!location.startsWithChar('/') || location.startsWith("//"))
        return location;
    const int schemeEnd = from.indexOf("://");
    const int pathStart = schemeEnd < 0 ? -1 : from.indexOfChar(schemeEnd + 3, '/');
    return (pathStart < 0 ? from : from.substring(0, pathStart)) + location;
}

// A new, empty file in the system's temporary folder, created exclusively.
juce::File createTemporaryArchive()
{
    const char* tmp = std::getenv("TMPDIR");
    // An unset, empty or relative TMPDIR falls back to /tmp.
    std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    std::string path = folder + "/ombra-ffmpeg-XXXXXX.zip";
    // mkstemps replaces the six X characters in place, so the path must be a writable buffer. The
    // 4 is the length of the ".zip" suffix that it has to leave alone.
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

// A SHA-256 is 32 bytes, hence 64 hex digits; both letter cases pass because the comparison in
// run() lowers them.
bool isSha256Text(const juce::String& text)
{
    return text.length() == 64 && text.containsOnly("0123456789abcdefABCDEF");
}
} // namespace

// The window has a progress bar and a Cancel button. After a cancel the thread gets 10000 ms to
// stop by itself, which is why the download loop polls threadShouldExit().
FfmpegDownload::FfmpegDownload(const juce::String& folder)
    : juce::ThreadWithProgressWindow("", true, true, 10000), targetFolder(folder)
{
}

juce::String FfmpegDownload::sha256Of(const juce::File& file)
{
    juce::FileInputStream in(file);
    // The empty text for an unreadable file can't equal a valid 64-digit checksum, so run() treats
    // it as a mismatch.
    if (!in.openedOk())
        return {};
    return juce::SHA256(in).toHexString().toLowerCase();
}

juce::String FfmpegDownload::getResult() const
{
    return result;
}

// The return value says whether the user chose to install, not whether the installation worked;
// getResult() tells that. runThread blocks until the worker has ended, so the result can be read
// straight after this returns.
bool FfmpegDownload::askAndRun(const juce::String& title, const juce::String& message,
                               const juce::String& cancelText, const juce::String& installText, bool runNow)
{
    if (auto* progress = getAlertWindow())
    {
        progress->setLookAndFeel(&getLookAndFeel());
        progress->setColour(juce::AlertWindow::backgroundColourId, Ffmpeg::dialogBackground);
        progress->setColour(juce::AlertWindow::textColourId, juce::Colours::white);
    }

    juce::AlertWindow prompt(title, message, juce::MessageBoxIconType::NoIcon);
    prompt.setColour(juce::AlertWindow::backgroundColourId, Ffmpeg::dialogBackground);
    prompt.setColour(juce::AlertWindow::textColourId, juce::Colours::white);
    prompt.setLookAndFeel(&getLookAndFeel());
    prompt.addButton(cancelText, 0);
    prompt.addButton(installText, 1);
    const int choice = prompt.runModalLoop();
    prompt.setLookAndFeel(nullptr);

    if (choice == 1 && runNow)
        runThread(juce::Thread::Priority::normal);
    return choice == 1;
}

void FfmpegDownload::run()
{
    // Stands as the result until one of the steps below replaces it.
    result = Ffmpeg::resultFailed;
    setStatusMessage(Ffmpeg::statusDownloading);

    // Nothing is fetched without an address that may be fetched and a checksum to verify.
    if (!isAllowedServiceAddress(downloadUrl) || !isSha256Text(expectedSha256))
    {
        result = Ffmpeg::resultNoStream;
        return;
    }

    juce::File archive;
    const juce::String fetched = fetchToTemporaryFile(archive);
    if (fetched.isNotEmpty())
        result = fetched;
    else
    {
        // A negative progress shows the busy bar, since hashing and unpacking report no progress.
        setProgress(-1.0);
        // The archive is opened only when it is the one the settings name.
        result =
            sha256Of(archive) == expectedSha256.toLowerCase() ? unpack(archive) : Ffmpeg::resultBadArchive;
    }
    // The file is set even when the download failed or was cancelled halfway, so this one place
    // removes it for every outcome. It is empty if no temporary file could be created.
    if (archive != juce::File())
        archive.deleteFile();
}

juce::String FfmpegDownload::fetchToTemporaryFile(juce::File& temporary)
{
    juce::String address = downloadUrl;
    std::unique_ptr<juce::InputStream> web;
    // Redirects are followed here, one at a time, so that every address is checked before it is fetched.
    for (int redirects = 0;; ++redirects)
    {
        if (threadShouldExit())
            return Ffmpeg::resultCancelled;
        if (!isAllowedServiceAddress(address))
            return Ffmpeg::resultNoStream;
        int status = 0;
        juce::StringPairArray headers;
        // JUCE must not follow redirects itself, or the target would be fetched before the loop
        // has checked it.
        web = juce::URL(address).createInputStream(
            juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                .withNumRedirectsToFollow(0)
                .withStatusCode(&status)
                .withResponseHeaders(&headers));
        if (isRedirect(status))
        {
            const juce::String location = headers.getValue("Location", {}).trim();
            // The counter holds the redirects already followed: five are followed and a sixth
            // redirect answer ends the attempt.
            if (redirects == maxRedirects || location.isEmpty())
                return Ffmpeg::resultNoStream;
            address = resolveLocation(location, address);
            web.reset();
            continue;
        }
        if (web == nullptr || status != 200)
            return Ffmpeg::resultNoStream;
        break;
    }

    temporary = createTemporaryArchive();
    if (temporary == juce::File())
        return Ffmpeg::resultFailed;

    bool cancelled = false;
    {
        // This scope closes the output file before the caller hashes it.
        juce::FileOutputStream out(temporary, writeBufferSize);
        if (out.failedToOpen())
            return Ffmpeg::resultFailed;
        const juce::int64 total = web->getTotalLength();
        char block[blockSize];
        while (!web->isExhausted())
        {
            if (threadShouldExit())
            {
                cancelled = true;
                break;
            }
            const int n = web->read(block, blockSize);
            // A read error ends the loop like the end of the stream; an archive cut short this way
            // is then rejected by the checksum.
            if (n < 0)
                break;
            if (n > 0 && !out.write(block, (size_t)n))
                return Ffmpeg::resultFailed;
            // An unknown length shows the busy bar.
            setProgress(total > 0 ? (double)((float)web->getPosition() / (float)total) : -1.0);
        }
        out.flush();
        if (out.getStatus().failed())
            return Ffmpeg::resultFailed;
    }
    web.reset();
    return cancelled ? Ffmpeg::resultCancelled : juce::String();
}

juce::String FfmpegDownload::unpack(const juce::File& archiveFile)
{
    const juce::File target(targetFolder);
    target.createDirectory();

    // Everything is unpacked into a fresh staging folder beside the installation; only the FFmpeg folder
    // is moved into place, and only when it holds the program.
    const juce::File staging = target.getNonexistentChildFile(".ffmpeg-staging", {}, false);
    // The staging folder lies inside the target folder, so the later move is between neighbouring
    // folders.
    if (!staging.createDirectory())
        return Ffmpeg::resultBadArchive;

    juce::String outcome;
    juce::ZipFile zip(archiveFile);
    const juce::File unpacked = staging.getChildFile(Ffmpeg::folderName);
    const juce::File program = unpacked.getChildFile("bin").getChildFile(Ffmpeg::exeName);
    // Entries are unpacked into staging with overwriting on, so a broken archive leaves the
    // current installation untouched.
    if (zip.getNumEntries() == 0 || zip.uncompressTo(staging, true).failed())
        outcome = Ffmpeg::resultBadArchive;
    else if (!program.existsAsFile() || program.isSymbolicLink())
        outcome = Ffmpeg::resultNotFound;
    else
    {
        const juce::File installed = target.getChildFile(Ffmpeg::folderName);
        juce::File previous;
        if (installed.exists())
        {
            // The old installation is set aside rather than deleted, so that it can be put back if
            // the new one can't be moved in.
            previous = target.getNonexistentChildFile(".ffmpeg-previous", {}, false);
            if (!installed.moveFileTo(previous))
                previous = juce::File();
        }
        // If the old folder could not be set aside it still exists here, and the update is given
        // up in favour of the working copy.
        if (!installed.exists() && unpacked.moveFileTo(installed))
        {
            // The program can't be started without its execute permission, so it is set here
            // whatever the unpacking left.
            installed.getChildFile("bin").getChildFile(Ffmpeg::exeName).setExecutePermission(true);
            if (previous != juce::File())
                previous.deleteRecursively();
        }
        else
        {
            // Puts the old installation back when the new one did not take its place.
            if (previous != juce::File() && !installed.exists())
                previous.moveFileTo(installed);
            outcome = Ffmpeg::resultBadArchive;
        }
    }
    // After a success the FFmpeg folder has already left staging, so this removes just the
    // leftovers of the archive.
    staging.deleteRecursively();
    return outcome;
}
} // namespace QLN
