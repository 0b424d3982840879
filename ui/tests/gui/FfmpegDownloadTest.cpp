/*
 * Runs the ffmpeg download and its install prompt against a local server that hands out small
 * fixture archives. The base fixture builds the archives, starts the server and points the
 * temporary and common data folders into one throwaway tree, so that after a job the tree can be
 * searched for leftovers. The first tests drive the download job directly; the later ones go
 * through ensureFfmpegInstalled(), with a timer that answers its modal dialogs. The server's
 * request list accumulates during a test and shows what was fetched, and how often.
 */
#include <cstdlib>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/FixtureServer.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "ui/services/Ffmpeg.h"
#include "ui/services/FfmpegDownload.h"
#include "ui/services/Settings.h"

namespace
{
// Asks the system whether this user may execute the file, so it looks at the real permission bits
// and not at the name.
bool isExecutable(const juce::File& f)
{
    return ::access(f.getFullPathName().toRawUTF8(), X_OK) == 0;
}

class FfmpegDownloadTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root = makeTempFolder("ombra-ffmpeg");
        archives = root.getChildFile("archives");
        tmp = root.getChildFile("tmp");
        common = root.getChildFile("common");
        for (auto& f : {archives, tmp, common})
            ASSERT_TRUE(f.createDirectory());
        runProgram({"/usr/bin/python3",
                    supportFolder().getChildFile("make_fixture_archives.py").getFullPathName(),
                    archives.getFullPathName()});
        // The script's output is not looked at; a missing archive is what shows that it failed.
        ASSERT_TRUE(archives.getChildFile("good.zip").existsAsFile());
        // The server keeps its records in the real temporary folder, before TMPDIR points at ours.
        server = std::make_unique<FixtureServer>(archives);
        ASSERT_GT(server->port(), 0);
        tmpEnv = std::make_unique<ScopedEnv>("TMPDIR", tmp.getFullPathName());
        commonEnv = std::make_unique<ScopedEnv>("OMBRA_COMMON_DATA", common.getFullPathName());
    }

    void TearDown() override
    {
        // The server goes first, as it serves files from the tree that is deleted last. The
        // variables are reset before the folders they name disappear.
        server.reset();
        tmpEnv.reset();
        commonEnv.reset();
        root.deleteRecursively();
    }

    // SHA-256 of a fixture as coreutils computes it.
    juce::String sha256(const juce::String& name)
    {
        // sha256sum prints the digest, blanks and the file name; everything from the first blank
        // on is cut off.
        return runProgram({"/usr/bin/sha256sum", archives.getChildFile(name).getFullPathName()})
            .upToFirstOccurrenceOf(" ", false, false);
    }

    juce::File target() const { return common.getChildFile("Ombra Sonodesk"); }
    juce::File installedProgram() const
    {
        return target().getChildFile(Ffmpeg::folderName).getChildFile("bin").getChildFile("ffmpeg");
    }

    juce::String runJob(const juce::String& url, const juce::String& sha)
    {
        // run() is called directly, not through startThread(), so the whole job happens on the
        // test's thread and its result is final when this returns. An empty result means success.
        QLN::FfmpegDownload job(target().getFullPathName());
        job.downloadUrl = url;
        job.expectedSha256 = sha;
        job.run();
        return job.getResult();
    }

    // No temporary archive, no staging folder, and after a failure nothing installed or executable.
    void expectCleanAfterFailure()
    {
        EXPECT_EQ(tmp.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE(target().getChildFile(Ffmpeg::folderName).exists());
        // Walks the whole tree, not just the target, so that a file written to an unexpected place
        // is found as well.
        for (const auto& entry :
             juce::RangedDirectoryIterator(root, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto f = entry.getFile();
            EXPECT_FALSE(f.getFileName().startsWith(".ffmpeg-")) << f.getFullPathName();
            // Covers an archive entry that climbs out of its folder with "../": nothing of this
            // name may appear at any level.
            EXPECT_NE(f.getFileName(), "escaped") << f.getFullPathName();
            // The archives folder holds the test's own input, so the permissions of its files say
            // nothing about the job.
            if (f.existsAsFile() && !f.isAChildOf(archives))
            {
                EXPECT_FALSE(isExecutable(f)) << f.getFullPathName();
            }
        }
    }

    juce::File root, archives, tmp, common;
    std::unique_ptr<ScopedEnv> tmpEnv, commonEnv;
    std::unique_ptr<FixtureServer> server;
};

TEST_F(FfmpegDownloadTest, GoodArchiveInstallsAnExecutableFfmpeg)
{
    // Reached through five redirects, the most that are followed; installed twice, the second time over
    // the first.
    for (const juce::String path : {"/files/good.zip", "/hops/4/files/good.zip"})
    {
        EXPECT_EQ(runJob(server->url(path), sha256("good.zip")), "") << path;
        ASSERT_TRUE(installedProgram().existsAsFile());
        EXPECT_TRUE(isExecutable(installedProgram()));
        EXPECT_EQ(runProgram({installedProgram().getFullPathName(), "-version"}),
                  "fixture ffmpeg -version\n");
        const auto lib = target().getChildFile(Ffmpeg::folderName).getChildFile("lib/libavcodec.so.59");
        EXPECT_TRUE(lib.existsAsFile());
        // Only the program gets the execute bit; the library beside it is unpacked as an ordinary
        // file.
        EXPECT_FALSE(isExecutable(lib));
        EXPECT_EQ(tmp.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
        // A single entry in the target: neither a staging folder nor the installation replaced in
        // the second round is left beside the new one.
        EXPECT_EQ(target().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
    }
    EXPECT_EQ(juce::String(getDefaultFfmpegFolder()),
              installedProgram().getParentDirectory().getFullPathName());
}

TEST_F(FfmpegDownloadTest, FailuresLeaveNothingBehind)
{
    struct Case
    {
        const char* what;
        juce::String path;
        juce::String shaOf; // fixture whose checksum is the setting; empty: none
        juce::String result;
        int requests; // requests the server sees
    };
    const juce::String noStream = Ffmpeg::resultNoStream;
    // At most five redirects are followed, which makes six requests; "/hops/5" and the loop answer
    // the sixth with yet another redirect, and the job gives up. The corrupt and traversal
    // archives come with their own correct checksums, so the refusal has to come from unpacking,
    // while "wrong checksum" pairs a good archive with another file's digest.
    const Case cases[] = {
        {"404", "/files/missing.zip", "good.zip", noStream, 1},
        {"six redirects", "/hops/5/files/good.zip", "good.zip", noStream, 6},
        {"redirect loop", "/loop", "good.zip", noStream, 6},
        {"redirect to plain http elsewhere", "/offsite", "good.zip", noStream, 1},
        {"wrong checksum", "/files/good.zip", "nobinary.zip", Ffmpeg::resultBadArchive, 1},
        {"no ffmpeg in the archive", "/files/nobinary.zip", "nobinary.zip", Ffmpeg::resultNotFound, 1},
        {"ffmpeg outside its folder", "/files/elsewhere.zip", "elsewhere.zip", Ffmpeg::resultNotFound, 1},
        {"corrupt archive", "/files/corrupt.zip", "corrupt.zip", Ffmpeg::resultBadArchive, 1},
        {"entry with ../", "/files/traversal.zip", "traversal.zip", Ffmpeg::resultBadArchive, 1},
        {"no checksum setting", "/files/good.zip", "", noStream, 0},
    };
    int seen = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto sha = c.shaOf.isEmpty() ? juce::String() : sha256(c.shaOf);
        EXPECT_EQ(runJob(server->url(c.path), sha), c.result);
        // The list is never cleared, so each case counts only what was added. After the 404 case
        // `seen` is 1; the six redirects raise the size to 7, and 7 - 1 = 6.
        EXPECT_EQ(server->requests().size() - seen, c.requests);
        seen = server->requests().size();
        expectCleanAfterFailure();
    }

    // Addresses that are never fetched.
    for (const juce::String url : {"http://example.com/ffmpeg.zip", "file:///etc/passwd",
                                   "ftp://127.0.0.1/x.zip", "http://127.0.0.1:1@example.com/x.zip"})
    {
        // In the last address the part before "@" is user information, so the host is the name
        // after it, although the text starts like a local address.
        EXPECT_EQ(runJob(url, sha256("good.zip")), noStream) << url;
        expectCleanAfterFailure();
    }
}

TEST_F(FfmpegDownloadTest, CancelDuringTheDownload)
{
    QLN::FfmpegDownload job(target().getFullPathName());
    job.downloadUrl = server->url("/slow/large.zip");
    job.expectedSha256 = sha256("large.zip");
    job.startThread();
    // Waits up to 200 x 10 ms for the request to arrive, then a little longer, so that the cancel
    // falls into the transfer and not before it.
    for (int i = 0; i < 200 && server->requests().isEmpty(); ++i)
        juce::Thread::sleep(10);
    juce::Thread::sleep(300);
    job.signalThreadShouldExit();
    ASSERT_TRUE(job.waitForThreadToExit(10000));
    EXPECT_EQ(job.getResult(), Ffmpeg::resultCancelled);
    expectCleanAfterFailure();
}

// Answers the modal dialogs that appear, by title, and records every title seen.
class DialogAnswers : public juce::Timer
{
  public:
    explicit DialogAnswers(std::map<juce::String, int> answers) : answers(std::move(answers))
    {
        startTimer(30);
    }
    void timerCallback() override
    {
        // Timer callbacks come on the message thread, so this also runs while a modal dialog is
        // keeping ensureFfmpegInstalled() waiting.
        auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
        // A window that was already answered can still be the modal one at the next tick; it must
        // not be answered or recorded twice.
        if (alert == nullptr || alert == last)
            return;
        const auto it = answers.find(alert->getName());
        // A title without an answer is neither closed nor recorded.
        if (it == answers.end())
            return;
        last = alert;
        titles.add(alert->getName());
        // The mapped number becomes the dialog's return value: in the tests below 1 accepts the
        // installation and 0 declines it.
        alert->exitModalState(it->second);
    }
    juce::StringArray titles;

  private:
    std::map<juce::String, int> answers;
    // Only compared by address, never dereferenced, so it may outlive its window.
    juce::Component* last = nullptr;
};

class EnsureFfmpegTest : public FfmpegDownloadTest
{
  protected:
    void SetUp() override
    {
        // The base comes first: the lines after it need the archives, the server and its port.
        FfmpegDownloadTest::SetUp();
        // PATH leads to a folder without a program called ffmpeg, so one installed on the machine
        // cannot be found. The fixtures name their own programs by absolute path and keep working.
        emptyPath = std::make_unique<ScopedEnv>("PATH", root.getChildFile("archives").getFullPathName());
        // The installer appends this archive name to the configured base, so the good archive has
        // to be available under it too.
        archives.getChildFile("good.zip").copyFileTo(archives.getChildFile(Ffmpeg::archiveName));
        settings.setValue(SettingsKeys::ffmpegDownloadBase, server->url("/files/"));
        settings.setValue(SettingsKeys::ffmpegArchiveSha256, sha256("good.zip"));
    }
    void TearDown() override
    {
        emptyPath.reset();
        FfmpegDownloadTest::TearDown();
    }
    void ensure(DialogAnswers& answers)
    {
        ensureFfmpegInstalled(nullptr, false, "Ombra Encoder", settings);
        answers.stopTimer();
    }

    std::unique_ptr<ScopedEnv> emptyPath;
    juce::PropertySet settings;
};

TEST_F(EnsureFfmpegTest, PresentProgramFetchesNothing)
{
    // First in the default folder, then on PATH.
    ASSERT_TRUE(installedProgram().create().wasOk());
    ASSERT_TRUE(installedProgram().setExecutePermission(true));
    DialogAnswers answers({});
    ensure(answers);
    EXPECT_EQ(findFfmpegProgram(), installedProgram());

    // Two levels up from the program's "bin" is the installed folder itself; with it gone, the
    // search has to move on to PATH.
    installedProgram().getParentDirectory().getParentDirectory().deleteRecursively();
    const auto onPath = tmp.getChildFile("ffmpeg");
    ASSERT_TRUE(onPath.create().wasOk());
    ASSERT_TRUE(onPath.setExecutePermission(true));
    // The relative entry stands first to show that the search passes over it and still finds the
    // absolute one.
    ScopedEnv path("PATH", "relative/ignored:" + tmp.getFullPathName());
    EXPECT_EQ(findFfmpegProgram(), onPath);
    ensure(answers);

    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_TRUE(answers.titles.isEmpty());
}

TEST_F(EnsureFfmpegTest, DeclinedPromptFetchesNothing)
{
    // The failure box is listed although none is expected: should it appear, it is closed and
    // recorded, and the title check fails instead of the test hanging.
    DialogAnswers answers({{"Ombra Encoder", 0}, {"Failed!", 0}});
    ensure(answers);
    EXPECT_EQ(answers.titles, juce::StringArray("Ombra Encoder"));
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_FALSE(installedProgram().exists());
}

TEST_F(EnsureFfmpegTest, InstallFromThePrompt)
{
    DialogAnswers answers({{"Ombra Encoder", 1}, {"Failed!", 0}});
    ensure(answers);
    EXPECT_EQ(answers.titles, juce::StringArray("Ombra Encoder"));
    EXPECT_TRUE(isExecutable(installedProgram()));
    EXPECT_EQ(server->requests(), juce::StringArray("GET /files/" + Ffmpeg::archiveName));
}

TEST_F(EnsureFfmpegTest, FailedInstallShowsTheFailureBox)
{
    // The base is used as a plain prefix, so this yields "/files/missing-" followed by the archive
    // name, which the server does not have.
    settings.setValue(SettingsKeys::ffmpegDownloadBase, server->url("/files/missing-"));
    DialogAnswers answers({{"Ombra Encoder", 1}, {"Failed!", 0}});
    ensure(answers);
    EXPECT_EQ(answers.titles, juce::StringArray({"Ombra Encoder", "Failed!"}));
    expectCleanAfterFailure();
}
} // namespace
