#include "ui/services/FfmpegDownload.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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
    std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    std::string path = folder + "/ombra-ffmpeg-XXXXXX.zip";
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0)
        return {};
    ::close(fd);
    return juce::File(juce::String::fromUTF8(path.c_str()));
}

bool isSha256Text(const juce::String& text)
{
    return text.length() == 64 && text.containsOnly("0123456789abcdefABCDEF");
}

bool hasLinkEntry(const juce::ZipFile& zip)
{
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (const auto* entry = zip.getEntry(i); entry != nullptr && entry->isSymbolicLink)
            return true;
    return false;
}

// The path with every link resolved; empty when it does not exist.
std::string realPath(const juce::File& file)
{
    char* resolved = ::realpath(file.getFullPathName().toRawUTF8(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string path(resolved);
    std::free(resolved);
    return path;
}

// `file` exists, and resolving its links leads to `file` itself below the real path of `folder`.
bool isRealPathIn(const juce::File& folder, const juce::File& file)
{
    const std::string base = realPath(folder);
    const std::string relative = file.getRelativePathFrom(folder).toStdString();
    return !base.empty() && !relative.empty() && relative.rfind("..", 0) != 0 &&
           realPath(file) == base + "/" + relative;
}

// Adds the execute bits to the program folder/ffmpeg-folder/bin/ffmpeg, following no link on the way: each
// step is opened without following one, and the program must be a regular file. Changing the mode by path
// would follow a link anywhere in it, and Linux has no chmod that leaves a link alone.
bool makeProgramExecutable(const juce::File& folder)
{
    int fd = ::open(folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const juce::String steps[] = {Ffmpeg::folderName, "bin", Ffmpeg::exeName};
    for (const auto& step : steps)
    {
        if (fd < 0)
            return false;
        const bool last = &step == &steps[2];
        const int flags =
            O_NOFOLLOW | O_CLOEXEC | (last ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH | O_DIRECTORY);
        const int next = ::openat(fd, step.toRawUTF8(), flags);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    struct stat status = {};
    const bool done = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                      ::fchmod(fd, (status.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) == 0;
    ::close(fd);
    return done;
}
} // namespace

FfmpegDownload::FfmpegDownload(const juce::String& folder)
    : juce::ThreadWithProgressWindow("", true, true, 10000), targetFolder(folder)
{
}

juce::String FfmpegDownload::sha256Of(const juce::File& file)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return {};
    return juce::SHA256(in).toHexString().toLowerCase();
}

juce::String FfmpegDownload::getResult() const
{
    return result;
}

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
        setProgress(-1.0);
        // The archive is opened only when it is the one the settings name.
        result =
            sha256Of(archive) == expectedSha256.toLowerCase() ? unpack(archive) : Ffmpeg::resultBadArchive;
    }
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
        web = juce::URL(address).createInputStream(
            juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                .withNumRedirectsToFollow(0)
                .withStatusCode(&status)
                .withResponseHeaders(&headers));
        if (isRedirect(status))
        {
            const juce::String location = headers.getValue("Location", {}).trim();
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
    if (!staging.createDirectory())
        return Ffmpeg::resultBadArchive;

    juce::String outcome;
    juce::ZipFile zip(archiveFile);
    const juce::File unpacked = staging.getChildFile(Ffmpeg::folderName);
    const juce::File program = unpacked.getChildFile("bin").getChildFile(Ffmpeg::exeName);
    // An archive with links is refused whole: a link unpacked as a folder (bin, say) would lead what is
    // checked, moved and made executable below to files outside the installation.
    if (zip.getNumEntries() == 0 || hasLinkEntry(zip) || zip.uncompressTo(staging, true).failed())
        outcome = Ffmpeg::resultBadArchive;
    else if (!isRealPathIn(staging, program) || program.isSymbolicLink() || !program.existsAsFile())
        outcome = Ffmpeg::resultNotFound;
    else if (!makeProgramExecutable(staging))
        outcome = Ffmpeg::resultBadArchive;
    else
    {
        const juce::File installed = target.getChildFile(Ffmpeg::folderName);
        const juce::File installedProgram = installed.getChildFile("bin").getChildFile(Ffmpeg::exeName);
        juce::File previous;
        if (installed.exists())
        {
            previous = target.getNonexistentChildFile(".ffmpeg-previous", {}, false);
            if (!installed.moveFileTo(previous))
                previous = juce::File();
        }
        // The mode moves with the folder; the program must still be where it is looked for.
        const bool moved = !installed.exists() && unpacked.moveFileTo(installed);
        if (moved && isRealPathIn(target, installedProgram))
        {
            if (previous != juce::File())
                previous.deleteRecursively();
        }
        else
        {
            if (moved)
                installed.deleteRecursively();
            if (previous != juce::File() && !installed.exists())
                previous.moveFileTo(installed);
            outcome = Ffmpeg::resultBadArchive;
        }
    }
    staging.deleteRecursively();
    return outcome;
}
} // namespace QLN
