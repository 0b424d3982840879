// A server in one process, clients in another: the media_helper program.
#include "MediaClient.h"
#include "MediaServer.h"
#include "SharedAtomics.h"
#include "mediaserver/MediaServerLibrary.h"
#include "testsupport/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>

using namespace QLN;

namespace
{

struct ReadResult
{
    int status = -1;
    std::int64_t index = -1;
    int width = 0, height = 0;
    double pts = -1;
    std::vector<std::uint8_t> pixels;
};

/** Reads, in a second process, the slot holding a frame (-1: the frame for the requested time). */
ReadResult readInOtherProcess(const std::string& name, std::int64_t frame, const std::string& pixelsPath)
{
    ReadResult r;
    mediatest::Child child({OMBRA_MEDIA_HELPER, "read", name, std::to_string(frame), pixelsPath, "20000"});
    const std::string line = child.readLine(30000);
    r.status = child.wait();
    std::istringstream in(line);
    std::string word;
    in >> word >> r.index >> r.width >> r.height >> r.pts;
    if (r.status == 0 && pixelsPath != "-")
    {
        r.pixels = mediatest::readFile(pixelsPath);
        std::remove(pixelsPath.c_str());
    }
    return r;
}

struct TwoProcesses : ::testing::Test
{
    std::string name = mediatest::uniqueName("proc");
    mediatest::BlockNameGuard guard{name};
    std::string pixelsPath = std::string(OMBRA_MEDIA_FIXTURES) + "/" + name + ".bgra";

    static void openAndWait(IServer& server, const std::string& path)
    {
        ASSERT_EQ(server.open(path.c_str(), 0), 0);
        ASSERT_TRUE(mediatest::waitUntil([&] { return server.getState() != 1; }));
        ASSERT_EQ(server.getState(), 0);
    }
};

} // namespace

TEST_F(TwoProcesses, ClientReadsTheFrameForTheRequestedTimeAfterSeeks)
{
    auto server = getServer(name.c_str());
    ASSERT_TRUE(server);
    openAndWait(*server, mediatest::h264CodeVideo());
    // Forward, backward across key frames, a long jump, and the end of the file.
    for (const float seconds : {1.5f, 0.4f, 2.2f, 3.5f, 1.0f, 3.95f})
    {
        ASSERT_EQ(server->seek(seconds), 0);
        const auto wanted = static_cast<std::int64_t>(seconds * 30.0 + 0.5);
        const ReadResult r = readInOtherProcess(name, -1, pixelsPath);
        ASSERT_EQ(r.status, 0) << seconds;
        EXPECT_EQ(r.index, wanted);
        EXPECT_EQ(r.width, 320);
        EXPECT_EQ(r.height, 160);
        EXPECT_NEAR(r.pts, wanted / 30.0, 1e-3);
        ASSERT_EQ(r.pixels.size(), 320u * 160 * 4);
        EXPECT_EQ(mediatest::frameCode(r.pixels.data()), wanted) << seconds;
    }
}

TEST_F(TwoProcesses, LosslessFramesEqualFfmpegsOwnDecodeByteForByte)
{
    const std::string video = mediatest::ffv1CodeVideo();
    const auto reference = mediatest::readFile(mediatest::bgraReference(video, "code_ffv1.bgra"));
    constexpr std::size_t kFrameBytes = 320 * 160 * 4;
    ASSERT_EQ(reference.size(), 60 * kFrameBytes);
    auto server = getServer(name.c_str());
    ASSERT_TRUE(server);
    openAndWait(*server, video);
    for (const int wanted : {40, 7, 59, 0, 33})
    {
        ASSERT_EQ(server->seek(wanted / 30.0f), 0);
        const ReadResult r = readInOtherProcess(name, wanted, pixelsPath);
        ASSERT_EQ(r.status, 0) << wanted;
        ASSERT_EQ(r.pixels.size(), kFrameBytes);
        EXPECT_EQ(mediatest::frameCode(r.pixels.data()), wanted);
        EXPECT_TRUE(std::equal(r.pixels.begin(), r.pixels.end(), reference.begin() + wanted * kFrameBytes))
            << "frame " << wanted;
    }
}

TEST_F(TwoProcesses, KilledServerIsSeenGoneAndItsStaleNameReclaimed)
{
    mediatest::Child serverProcess({OMBRA_MEDIA_HELPER, "serve", name});
    ASSERT_EQ(serverProcess.readLine(), "ready 4");
    auto client = getClient(name.c_str());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->checkAlive(), 0);
    // A live server owns the name: a second one, here or in a third process, is refused.
    EXPECT_FALSE(getServer(name.c_str()));
    {
        mediatest::Child second({OMBRA_MEDIA_HELPER, "serve", name});
        EXPECT_EQ(second.readLine(), "refused");
        EXPECT_EQ(second.wait(), 2);
    }
    serverProcess.killHard();
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_EQ(serverProcess.wait(), -1);
    ASSERT_TRUE(mediatest::waitUntil([&] { return client->checkAlive() == 5; }, 3000));
    const auto gone = std::chrono::steady_clock::now() - killed;
    EXPECT_LE(gone, std::chrono::milliseconds(1250));
    std::int64_t frame = 0;
    EXPECT_EQ(client->getCurrentFrame(frame), 5);
    EXPECT_EQ(frame, -1);
    // The crashed server left its name behind (unless a server started meanwhile removed it); a new server
    // takes it over at once.
    auto server = getServer(name.c_str());
    ASSERT_TRUE(server);
    auto fresh = getClient(name.c_str());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->checkAlive(), 0);
    // The old client still holds the old block, whose server is gone.
    EXPECT_EQ(client->checkAlive(), 5);
}

TEST_F(TwoProcesses, NameIsRemovedWhenTheServerEnds)
{
    mediatest::Child serverProcess({OMBRA_MEDIA_HELPER, "serve", name, mediatest::ffv1CodeVideo(), "1"});
    ASSERT_EQ(serverProcess.readLine(), "ready 0");
    auto client = getClient(name.c_str());
    ASSERT_TRUE(client);
    int parameter = -1;
    EXPECT_EQ(client->getOpenParameter(parameter), 0);
    EXPECT_EQ(parameter, 1);
    serverProcess.send("seek 1.0");
    EXPECT_EQ(serverProcess.readLine(), "ok 0");
    bool seen = false;
    ASSERT_TRUE(mediatest::waitUntil(
        [&]
        {
            client->readNextFrame([&](VideoFrame& f) { seen = seen || f.frameIndex == 30; });
            return seen;
        }));
    serverProcess.closeInput();
    EXPECT_EQ(serverProcess.wait(), 0);
    EXPECT_FALSE(mediatest::blockExists(name));
    EXPECT_EQ(client->checkAlive(), 5);
    EXPECT_FALSE(getClient(name.c_str()));
}

TEST_F(TwoProcesses, AReaderThatDiesInsideItsConsumerDoesNotStopTheRing)
{
    auto server = std::make_unique<MediaServer>(name.c_str(), "");
    openAndWait(*server, mediatest::ffv1CodeVideo());
    SharedMemory view(name.c_str(), kMediaBlockBytes, 1);
    MediaBlockAccess block(view.data());
    auto counter = [&] { return shared::load(block.writeCounter()); };
    ASSERT_EQ(server->seek(0.0f), 0);
    ASSERT_TRUE(mediatest::waitUntil([&] { return counter() == 60; }, 20000));

    // The reader starts at slot 0 and is killed while it holds it.
    mediatest::Child reader({OMBRA_MEDIA_HELPER, "die", name});
    EXPECT_EQ(reader.wait(), -1);
    ASSERT_EQ(shared::load(block.slot(0).lock), 1);

    // Seeks back and forth make the server write on around the ring and past the abandoned slot.
    bool back = false;
    const bool wrapped = mediatest::waitUntil(
        [&]
        {
            back = !back;
            server->seek(back ? 0.0f : 1.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return counter() >= 3 * kNumFrameSlots;
        },
        15000);
    EXPECT_TRUE(wrapped) << "the writer stopped at " << counter();
    EXPECT_LE(shared::load(block.slot(0).lock), 0);

    // A reader in another process still gets the frame it asks for.
    ASSERT_EQ(server->seek(1.0f), 0);
    const ReadResult r = readInOtherProcess(name, 30, "-");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.index, 30);
}

TEST_F(TwoProcesses, AKilledServersBlockIsRemovedByTheNextServerThatStarts)
{
    mediatest::Child killed({OMBRA_MEDIA_HELPER, "serve", name});
    ASSERT_EQ(killed.readLine(), "ready 4");
    const std::string liveName = mediatest::uniqueName("live");
    mediatest::BlockNameGuard liveGuard{liveName};
    mediatest::Child live({OMBRA_MEDIA_HELPER, "serve", liveName});
    ASSERT_EQ(live.readLine(), "ready 4");
    killed.killHard();
    EXPECT_EQ(killed.wait(), -1);

    // Any server of the suite that starts, under another name, removes the dead block and keeps the live one.
    const std::string otherName = mediatest::uniqueName("other");
    mediatest::BlockNameGuard otherGuard{otherName};
    auto server = getServer(otherName.c_str());
    ASSERT_TRUE(server);
    EXPECT_FALSE(mediatest::blockExists(name));
    EXPECT_TRUE(mediatest::blockExists(liveName));
    auto client = getClient(liveName.c_str());
    ASSERT_TRUE(client);
    EXPECT_EQ(client->checkAlive(), 0);
}

TEST_F(TwoProcesses, ARingWithoutMemoryStopsWithState3InsteadOfASignal)
{
    // The server in a mount namespace of its own whose /dev/shm holds 10 MB: room for the block's
    // header and trailers and fewer than 64 slots of 320 x 160 frames. Without the privilege for
    // a private mount there is nothing to check.
    if (mediatest::run("unshare -m --propagation private true 2>/dev/null") != 0)
        GTEST_SKIP() << "no private mount namespace here";
    const std::string block = "\"/dev/shm/$3\"";
    const std::string script = "mount -t tmpfs -o size=10m tmpfs /dev/shm 2>/dev/null || exit 77\n"
                               "( echo 'seek 0'\n"
                               "  i=0\n"
                               "  while [ $i -lt 400 ]; do\n"
                               "    state=$(od -An -t d4 -j " +
                               std::to_string(offsetof(MediaHeader, state)) + " -N 4 " + block +
                               " 2>/dev/null | tr -d ' ')\n"
                               "    [ \"$state\" = 3 ] && break\n"
                               "    sleep 0.05; i=$((i + 1))\n"
                               "  done\n"
                               "  echo \"state $state written $(od -An -t u8 -j " +
                               std::to_string(kWriteCounterOffset) + " -N 8 " + block +
                               " | tr -d ' ')\" >&2\n"
                               ") | \"$1\" serve \"$3\" \"$2\" 0 >/dev/null\n"
                               "echo \"served $?\"\n";
    const std::string scriptPath = std::string(OMBRA_MEDIA_FIXTURES) + "/full-" + name + ".sh";
    std::ofstream(scriptPath) << script;
    std::string out;
    const int status =
        mediatest::run("unshare -m --propagation private sh '" + scriptPath + "' '" + OMBRA_MEDIA_HELPER +
                           "' '" + mediatest::h264CodeVideo() + "' " + name + " 2>&1",
                       &out);
    std::remove(scriptPath.c_str());
    if (status == 77)
        GTEST_SKIP() << "no private /dev/shm here";
    ASSERT_EQ(status, 0) << out;
    // The decode worker stops at the first slot it cannot back and says so, and the server lives on.
    // Which slot that is depends on how far the threads that back the ring while the file opens got
    // when the memory ran out.
    std::istringstream in(out.substr(std::min(out.size(), out.find("state "))));
    std::string word;
    int state = -1;
    std::uint64_t written = kNumFrameSlots;
    in >> word >> state >> word >> written;
    EXPECT_EQ(state, 3) << out;
    EXPECT_LT(written, std::uint64_t(kNumFrameSlots)) << out;
    EXPECT_NE(out.find("served 0"), std::string::npos) << out;
}
