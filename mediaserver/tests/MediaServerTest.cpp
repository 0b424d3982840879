/*
 * Exercises the media server, its client and the shared memory block between them against real
 * video files. The fixture tests follow one path: an open is handed to a worker and waited for, a
 * seek starts the decoding, and the client reads frames out of the ring, where the code burned
 * into the pixels must match the index the frame is delivered under. The library tests go through
 * the exported functions instead, where one process may hold a single server at a time, so each
 * must release its server before the next asks for one. Other checks look at the block from
 * outside, through its size, owner, mode and raw bytes.
 */
#include "MediaServer.h"
#include "MediaClient.h"
#include "SharedMemory.h"
#include "mediaserver/MediaBlockName.h"
#include "mediaserver/MediaServerLibrary.h"
#include "platform/Clock.h"
#include "testsupport/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <dlfcn.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>

using namespace QLN;

namespace
{

/** A server (made directly, not through the process claim) and a client on a fresh name. */
struct MediaServerFixture : ::testing::Test
{
    // The order of these members matters: the guard and both ends are built from the name, and
    // destruction runs backwards, so the client goes first, then the server, and the guard last,
    // once nobody uses the block.
    std::string name = mediatest::uniqueName("server");
    mediatest::BlockNameGuard guard{name};
    std::unique_ptr<MediaServer> server = std::make_unique<MediaServer>(name.c_str(), "");
    std::unique_ptr<MediaClient> client = std::make_unique<MediaClient>(name.c_str());

    // A failed assertion leaves this helper only, not the calling test, which then runs on and
    // reports its own failures. A missing file is not for this helper, since it insists on state
    // 0.
    void openAndWait(const std::string& path, int parameter = 0)
    {
        ASSERT_EQ(server->open(path.c_str(), parameter), 0);
        // The state turns 0 a moment before the worker counts the request as handled; until then a seek
        // is told that the open is pending.
        VideoInfo info{};
        // Both conditions are needed: state 1 means that the open is still under way, and the
        // pending answer covers the short gap after it.
        ASSERT_TRUE(mediatest::waitUntil(
            [&] { return server->getState() != 1 && server->getVideoInfo(info) != kMediaPending; }));
        ASSERT_EQ(server->getState(), 0);
    }

    /** Seeks to a frame and waits for the client to read the slot holding it; its burned-in code. */
    int frameAt(std::int64_t wanted, std::vector<std::uint8_t>* pixels = nullptr)
    {
        // EXPECT rather than ASSERT, because the fatal macros return without a value and this
        // method returns an int. Dividing by 30 fits the coded test videos, which run at 30 frames
        // a second: frame 45 is asked for as 1.5 s.
        EXPECT_EQ(server->seek(static_cast<float>(wanted / 30.0)), 0);
        int code = -1;
        mediatest::waitUntil(
            [&]
            {
                // The client may hand out other frames before the wanted one, such as those left
                // from an earlier position; they are read and passed over. If the wanted frame
                // does not come in time, the code stays -1, which no expected frame number equals.
                client->readNextFrame(
                    [&](VideoFrame& f)
                    {
                        if (f.frameIndex != wanted)
                            return;
                        code = mediatest::frameCode(f.pixels);
                        if (pixels != nullptr)
                            pixels->assign(f.pixels, f.pixels + std::size_t(f.width) * f.height * 4);
                    });
                return code >= 0;
            },
            20000);
        return code;
    }
};

// Takes the resident size from the VmRSS line, which Linux gives in kB. Skipping 6 characters
// passes the label; atoll then skips the blanks and stops at the unit. Without such a line the
// result is -1.
std::int64_t residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return -1;
}

} // namespace

TEST_F(MediaServerFixture, NothingIsDecodedBeforeTheFirstSeek)
{
    VideoInfo info{};
    EXPECT_EQ(server->getState(), 4);
    EXPECT_EQ(server->seek(1.0f), 4); // no video open
    openAndWait(mediatest::h264CodeVideo(), 2);
    EXPECT_EQ(server->getVideoInfo(info), 0);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 160);
    EXPECT_EQ(info.frameCount, 120);
    EXPECT_EQ(info.openParameter, 2);
    EXPECT_STREQ(std::string(info.codecDescription).substr(0, 12).c_str(), "Video: h264 ");
    // Leaves the worker time to decode something it should not. The current frame must still be -1
    // afterwards, and a read must report 2, no new frame, rather than 5, the answer once the
    // server is gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::int64_t frame = 0;
    EXPECT_EQ(client->getCurrentFrame(frame), 0);
    EXPECT_EQ(frame, -1);
    EXPECT_EQ(client->readNextFrame([](VideoFrame&) {}), 2);
    int parameter = -1, width = 0, height = 0;
    EXPECT_EQ(client->getOpenParameter(parameter), 0);
    EXPECT_EQ(parameter, 2);
    EXPECT_EQ(client->getVideoSize(width, height), 0);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 160);
    // A time that is not a number gets the same answer as a seek without a video, although one is
    // open here.
    EXPECT_EQ(server->seek(std::nanf("")), 4);
}

TEST_F(MediaServerFixture, FramesCarryTheirOwnNumbersAcrossSeeks)
{
    openAndWait(mediatest::h264CodeVideo());
    // Forward within the ring, a jump, back across key frames, to the start and to the last frame.
    for (const int wanted : {0, 10, 45, 110, 77, 3, 119, 50, 49})
        EXPECT_EQ(frameAt(wanted), wanted) << "frame " << wanted;
    // The loop ended on frame 49, so the position the client sees and the one the server was asked
    // for must agree on it. The starting zeros differ from the expected values, so a call that
    // wrote nothing would show.
    std::int64_t current = 0, requested = 0, count = 0;
    EXPECT_EQ(client->getCurrentFrame(current), 0);
    EXPECT_EQ(current, 49);
    EXPECT_EQ(client->getRequestedFrame(requested), 0);
    EXPECT_EQ(requested, 49);
    EXPECT_EQ(client->getFrameCount(count), 0);
    EXPECT_EQ(count, 120);
}

TEST_F(MediaServerFixture, FilesPlayFromTheirFirstFrameWhetherTheDecoderWasWarmedUpOrOpenedAgain)
{
    // Opening decodes the first frames once and goes back; an MPEG-TS file cannot be taken up again at
    // its start and is opened anew instead.
    for (const std::string& path :
         {mediatest::fixture("code_h264.ts", "-f lavfi -i \"" + mediatest::codeFilter() +
                                                 "\" -t 2 -c:v libx264 -pix_fmt yuv420p -f mpegts"),
          mediatest::h264CodeVideo()})
    {
        // Both files are opened by the same server, so the second open also has to replace a video
        // that is already playing.
        openAndWait(path);
        EXPECT_EQ(frameAt(0), 0) << path;
        EXPECT_EQ(frameAt(20), 20) << path;
    }
}

TEST_F(MediaServerFixture, TheLastFramesOfTheFileAreDelivered)
{
    openAndWait(mediatest::h264CodeVideo());
    // Ten frames, 110 to 119, remain from here, far fewer than the ring holds, so none of them has
    // to make room for another before the client reads it.
    ASSERT_EQ(server->seek(110 / 30.0f), 0);
    std::set<std::int64_t> seen;
    mediatest::waitUntil(
        [&]
        {
            client->readNextFrame(
                [&](VideoFrame& f)
                {
                    EXPECT_EQ(mediatest::frameCode(f.pixels), f.frameIndex);
                    // A set, so that the order of delivery does not matter; the loop below asks
                    // for every index from 110 on, and index 120 would be one past the last frame.
                    seen.insert(f.frameIndex);
                });
            return seen.count(119) > 0;
        },
        20000);
    for (int i = 110; i < 120; ++i)
        EXPECT_EQ(seen.count(i), 1u) << i;
    EXPECT_EQ(seen.count(120), 0u);
}

TEST_F(MediaServerFixture, SecondOpenWhilePendingIsDroppedAndAMissingFileFails)
{
    const std::string missing = "/nonexistent/" + name + ".mp4";
    // On a busy machine the decode worker can take the first request before the second call is made;
    // the second is then a request of its own. Try again until the pair lands while the first waits.
    bool dropped = false;
    for (int attempt = 0; attempt < 20 && !dropped; ++attempt)
    {
        // Captured before the open, since the worker may print its notice at any moment after the
        // request.
        testing::internal::CaptureStdout();
        const int first = server->open(missing.c_str(), 0);
        const int second = server->open(mediatest::h264CodeVideo().c_str(), 0);
        VideoInfo info{};
        const bool handled =
            mediatest::waitUntil([&] { return server->getVideoInfo(info) != kMediaPending; });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The capture ends before the assertions below: one that fails returns at once and would
        // otherwise leave standard output captured for the tests that follow.
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_EQ(first, 0);
        ASSERT_TRUE(handled);
        // If the second call was accepted, this attempt says nothing about dropping, and its state
        // and output are not checked.
        dropped = second == kMediaPending;
        if (dropped)
        {
            EXPECT_EQ(server->getState(), 3);
            // The whole output is compared: one notice for the missing file. State 3 shows that
            // the valid second file was not opened afterwards.
            EXPECT_EQ(printed, "Could not open file: " + missing + "\n");
        }
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(std::string(client->checkAlive() == 0 ? "alive" : "gone"), "alive");
    EXPECT_EQ(server->seek(1.0f), 4);
}

TEST_F(MediaServerFixture, ASourceAboveThePixelLimitIsRefusedWithTheLimitInItsNotice)
{
    // 16000 x 16000 is 256000000 pixels, about seven times the limit of 35651584.
    const std::string path = mediatest::oversizedH264(16000, 16000, ".mp4");
    ASSERT_FALSE(path.empty());
    testing::internal::CaptureStdout();
    ASSERT_EQ(server->open(path.c_str(), 0), 0);
    // The notice is collected as soon as the state leaves 1, so this test relies on the server
    // printing it before it publishes the failure.
    const bool handled = mediatest::waitUntil([&] { return server->getState() != 1; });
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(handled);
    EXPECT_EQ(server->getState(), 3);
    EXPECT_EQ(printed, "Could not open file: " + path +
                           "\nThe video is 16000 x 16000 pixels: at most 35651584 pixels (8192 x 4352) are "
                           "decoded\n");
    int width = -1, height = -1;
    EXPECT_EQ(client->getVideoSize(width, height), 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
}

TEST_F(MediaServerFixture, AFailedOpenLeavesNoVideoDescribed)
{
    // A good file comes first, so that the zeros expected further down prove that the description
    // was cleared and not merely never filled in.
    openAndWait(mediatest::ffv1CodeVideo(), 7);
    int width = 0, height = 0;
    std::int64_t frames = 0;
    ASSERT_EQ(client->getVideoSize(width, height), 0);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(client->getFrameCount(frames), 0);
    ASSERT_EQ(frames, 60);

    testing::internal::CaptureStdout();
    ASSERT_EQ(server->open(("/nonexistent/" + name + ".mkv").c_str(), 8), 0);
    ASSERT_TRUE(mediatest::waitUntil([&] { return server->getState() == 3; }));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(client->getVideoSize(width, height), 0);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(client->getFrameCount(frames), 0);
    EXPECT_EQ(frames, 0);
    VideoInfo info{};
    // The query itself succeeds after a failed open; it is the description that is empty.
    ASSERT_EQ(server->getVideoInfo(info), 0);
    EXPECT_EQ(info.totalBytes, 0);
    EXPECT_EQ(server->seek(1.0f), kMediaNoVideo);
}

TEST_F(MediaServerFixture, DestroyedServerIsGoneAtOnceAndItsNameRemoved)
{
    openAndWait(mediatest::h264CodeVideo());
    EXPECT_EQ(client->checkAlive(), 0);
    EXPECT_TRUE(mediatest::blockExists(name));
    server.reset();
    // No waiting here: the client must learn of the end from the block itself and not from a
    // heartbeat that has grown old.
    EXPECT_EQ(client->checkAlive(), 5);
    // Starts at 7 so that the -1 below proves that the call writes its result even when it fails.
    std::int64_t frame = 7;
    EXPECT_EQ(client->getCurrentFrame(frame), 5);
    EXPECT_EQ(frame, -1);
    EXPECT_EQ(client->readNextFrame([](VideoFrame&) {}), 5);
    EXPECT_FALSE(mediatest::blockExists(name));
    EXPECT_FALSE(getClient(name.c_str()));
}

TEST_F(MediaServerFixture, ResidentMemoryFollowsTheSlotsTouched)
{
    // Measured with the server and the client already made, so the growth covers the open and the
    // decoding alone.
    const std::int64_t before = residentKilobytes();
    openAndWait(mediatest::h264CodeVideo());
    EXPECT_EQ(frameAt(63), 63);
    // 64 slots of 320 x 160 frames are about 13 MB; the block is 2 GB.
    const std::int64_t grown = residentKilobytes() - before;
    EXPECT_LT(grown, 120 * 1024) << "kB";
    struct stat st
    {
    };
    ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kMediaBlockBytes);
    // The block is sparse: st_size gives its full length, while st_blocks counts, in units of 512
    // bytes, what is really backed.
    EXPECT_LT(static_cast<std::int64_t>(st.st_blocks) * 512, 64ll * 1024 * 1024);
}

TEST_F(MediaServerFixture, OpeningBacksTheSlotsOfTheFirstLapForTheFilesFrameSize)
{
    // Each open backs as many slots as the file has frames (at most the ring) for its frame size before
    // it reports the file open, so that the first frames are not held up by page faults; nothing is
    // decoded here (no seek), so the memory the block holds is all the opens' doing.
    const std::string shortSmall = mediatest::fixture(
        "short20_320x160.mp4",
        "-f lavfi -i testsrc2=size=320x160:rate=30 -frames:v 20 -c:v libx264 -bf 0 -pix_fmt yuv420p");
    const std::string shortLarge = mediatest::fixture(
        "short20_640x320.mp4",
        "-f lavfi -i testsrc2=size=640x320:rate=30 -frames:v 20 -c:v libx264 -bf 0 -pix_fmt yuv420p");
    struct Case
    {
        const char* what;
        std::string path;
    };
    // The order matters, as all cases share one block and what an earlier open backed stays
    // backed.
    const Case cases[] = {
        {"a short file backs only its own frames", shortSmall},
        {"a longer file backs the whole ring", mediatest::h264CodeVideo()},
        {"the same file again backs nothing more", mediatest::h264CodeVideo()},
        {"larger frames grow the first slots only", shortLarge},
    };
    // The largest frame each slot has been backed for so far, kept across the cases. With frames
    // of 204800 and 819200 bytes, the sums are 20 x 204800 = 4096000, then 64 x 204800 = 13107200
    // twice, and finally 20 x 819200 + 44 x 204800 = 25395200.
    std::array<std::int64_t, kNumFrameSlots> slotBytes{};
    for (const Case& c : cases)
    {
        openAndWait(c.path);
        VideoInfo info{};
        ASSERT_EQ(server->getVideoInfo(info), 0);
        ASSERT_GT(info.frameCount, 0) << c.what;
        for (std::int64_t k = 0; k < std::min<std::int64_t>(info.frameCount, kNumFrameSlots); ++k)
            slotBytes[static_cast<std::size_t>(k)] =
                std::max(slotBytes[static_cast<std::size_t>(k)], info.frameBytes);
        std::int64_t expected = 0;
        for (const std::int64_t bytes : slotBytes)
            expected += bytes;
        struct stat st
        {
        };
        ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
        const std::int64_t held = static_cast<std::int64_t>(st.st_blocks) * 512;
        // Beyond the frames: the header, each slot's trailer page and the pages that frames share
        // with them.
        EXPECT_GE(held, expected) << c.what;
        // The allowance of 1 MB comes to 16 kB for each of the 64 slots, header included.
        EXPECT_LT(held, expected + 1024 * 1024) << c.what;
    }
}

TEST_F(MediaServerFixture, LayoutReadByAnIndependentReader)
{
    // Spells the layout out in plain numbers, so that a change to the C++ structures cannot pass
    // unnoticed. The header takes 104 bytes; each slot is 3840 x 2160 x 4 = 33177600 bytes of
    // pixels and a 32 byte trailer; 104 + 64 x 33177632 = 2123368552 is where the counter lies,
    // and its 8 bytes end the block at 2123368560. The script prints 15 header values, then five
    // for each slot.
    const char* script = R"PY(
import struct, sys, time
path, phase = sys.argv[1], sys.argv[2]
f = open(path, 'rb')
def at(off, fmt):
    f.seek(off); return struct.unpack(fmt, f.read(struct.calcsize(fmt)))
assert f.seek(0, 2) == 2123368560
cur, hb = at(0, '<qQ')
w, h, bpp, total, fb, count, fps, dur, param, desc = at(16, '<qqqqqqddi4xQ')
state, req = at(96, '<if')
counter, = at(2123368552, '<Q')
now = time.monotonic_ns()
out = [cur, int(abs(now - hb) < 500000000), w, h, bpp, total, fb, count, fps, dur, param, int(desc != 0), state, req, counter]
for k in range(64):
    pts, idx, sw, sh, lock = at(104 + k * 33177632 + 33177600, '<f4xqiiq')
    out += [round(pts, 4), idx, sw, sh, lock]
print(' '.join(str(v) for v in out))
)PY";
    const std::string scriptPath = std::string(OMBRA_MEDIA_FIXTURES) + "/layout-" + name + ".py";
    {
        // The stream is a temporary, so the script is flushed and closed at the end of this
        // statement, before Python opens it.
        std::ofstream(scriptPath) << script;
    }
    auto readLayout = [&]()
    {
        std::string out;
        // A failed assert in the script, as on a wrong block size, gives a nonzero exit code and
        // shows up here.
        EXPECT_EQ(mediatest::run("/usr/bin/python3 '" + scriptPath + "' /dev/shm/" + name + " x", &out), 0);
        std::istringstream in(out);
        std::vector<double> values;
        double v;
        while (in >> v)
            values.push_back(v);
        return values;
    };

    auto fresh = readLayout();
    ASSERT_EQ(fresh.size(), 15u + 64 * 5);
    // The second value is 1 if the heartbeat lies within half a second of the script's own
    // monotonic clock, so the server must keep it going even with no video open. The 4 is the
    // state without a video.
    const std::vector<double> freshHeader = {-1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0};
    EXPECT_EQ(std::vector<double>(fresh.begin(), fresh.begin() + 15), freshHeader);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(std::vector<double>(fresh.begin() + 15 + 5 * k, fresh.begin() + 20 + 5 * k),
                  (std::vector<double>{0, -1, 0, 0, 0}))
            << "slot " << k;

    openAndWait(mediatest::h264CodeVideo(), 1);
    ASSERT_EQ(frameAt(3), 3);
    ASSERT_TRUE(mediatest::waitUntil([&] { return readLayout()[14] == 64; })); // frames 3..66
    auto opened = readLayout();
    // The total is 204800 x 120 = 24576000 bytes. The requested time, 3 / 30 s, is stored as a
    // float, so it has to be compared with 0.1f and not with 0.1.
    const std::vector<double> header = {3, 1, 320, 160,  4, 320 * 160 * 4 * 120.0, 320 * 160 * 4, 120, 30, 4,
                                        1, 1, 0,   0.1f, 64};
    EXPECT_EQ(std::vector<double>(opened.begin(), opened.begin() + 15), header);
    // Ring positions 0..63 hold frames 3..66.
    for (int k = 0; k < 64; ++k)
    {
        const int frame = 3 + k;
        // Times are rounded to four places on both sides, because the block holds a float: frame 4
        // gives 0.1333.
        const std::vector<double> trailer = {std::round(frame / 30.0 * 1e4) / 1e4, double(frame), 320, 160,
                                             0};
        EXPECT_EQ(std::vector<double>(opened.begin() + 15 + 5 * k, opened.begin() + 20 + 5 * k), trailer)
            << "slot " << k;
    }
    std::remove(scriptPath.c_str());
}

TEST(MediaServerLibrary, OneServerPerProcessAndTheVersion)
{
    // The default name, with this test's own suffix; the servers remove it themselves.
    const mediatest::TestBlockSuffix suffix;
    IServer* first = QLN_createMediaServer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QLN_createMediaServer(), nullptr);
    // The claim belongs to the process and not to a name, so another name is refused as well.
    EXPECT_FALSE(getServer(mediatest::uniqueName("second").c_str()));
    IClient* client = QLN_createMediaClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->checkAlive(), 0);
    delete first;
    EXPECT_EQ(client->checkAlive(), 5);
    delete client;
    EXPECT_EQ(QLN_createMediaClient(), nullptr);
    // Deleting the first server gave the claim back, so a new one can be made.
    IServer* again = QLN_createMediaServer();
    EXPECT_NE(again, nullptr);
    delete again;
    EXPECT_EQ(get_MediaServer_Version(), 20181205);
}

// The default block is the user's own: its name carries the user id (and, in tests, their suffix), the object
// belongs to the user and nobody else may read or write it.
TEST(MediaServerLibrary, TheDefaultBlockIsTheUsersOwn)
{
    const std::string user = "OmbraMediaData-" + std::to_string(geteuid());
    // A null suffix stands for an unset variable. A suffix with a slash or a blank, or one that is
    // too long, is ignored as a whole rather than trimmed, which leaves the plain user name.
    const struct
    {
        const char* suffix;
        std::string name;
    } cases[] = {
        {nullptr, user}, {"-t-1_x", user + "-t-1_x"},
        {"", user},      {"/../x", user},
        {"-a b", user},  {"-123456789012345678901234567890123456789012345678901234567890123456789", user},
    };
    for (const auto& c : cases)
    {
        if (c.suffix != nullptr)
            setenv("OMBRA_MEDIA_BLOCK_SUFFIX", c.suffix, 1);
        else
            unsetenv("OMBRA_MEDIA_BLOCK_SUFFIX");
        EXPECT_EQ(defaultMediaBlockName(), c.name) << (c.suffix ? c.suffix : "(not set)");
    }
    EXPECT_EQ(userMediaBlockName("OmbraMediaStandalone"),
              "OmbraMediaStandalone-" + std::to_string(geteuid()));

    // Made after the loop, which changes the suffix variable itself.
    const mediatest::TestBlockSuffix suffix;
    const std::string name = defaultMediaBlockName();
    EXPECT_EQ(name, user + "-test" + std::to_string(getpid()));
    IServer* server = QLN_createMediaServer();
    ASSERT_NE(server, nullptr);
    struct stat st
    {
    };
    ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    delete server;
    EXPECT_FALSE(mediatest::blockExists(name));
}

// A block at a name that another user owns, or that others may write, is never attached to: its frames (and
// its header's description) could be anyone's. Another user's block is not taken over or removed either, even
// when nobody serves it any more (a stale block of our own may be replaced by a fresh private one).
TEST(MediaServerLibrary, BlocksOfAnotherUserOrOpenToOthersAreNeverUsed)
{
    const struct
    {
        const char* what;
        uid_t owner;
        mode_t mode;
    } cases[] = {
        {"another user's, open to all", 65534, 0666},
        {"another user's, private", 65534, 0600},
        {"ours, open to all", geteuid(), 0666},
        {"ours, writable by the group", geteuid(), 0620},
    };
    for (const auto& c : cases)
    {
        const std::string name = mediatest::uniqueName("foreign");
        mediatest::BlockNameGuard guard{name};
        const int fd = shm_open(("/" + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        ASSERT_GE(fd, 0);
        // The full size and the plausible header below leave the owner and the mode as the reasons
        // to refuse the block.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMediaBlockBytes)), 0);
        // A header that looks served: a fresh heartbeat and a video described.
        MediaHeader header{};
        header.heartbeatNs = static_cast<std::uint64_t>(Platform::monotonicNanoseconds());
        header.videoInfo.width = 320;
        header.videoInfo.height = 160;
        ASSERT_EQ(pwrite(fd, &header, sizeof(header), 0), static_cast<ssize_t>(sizeof(header)));
        // Giving a file to another user takes root's rights, so the test has to run with them. The
        // group -1 leaves the group as it is.
        ASSERT_EQ(fchown(fd, c.owner, static_cast<gid_t>(-1)), 0);
        // Set explicitly, because the mode passed to shm_open is cut down by the umask.
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        close(fd);

        EXPECT_FALSE(getClient(name.c_str())) << c.what;
        // The remaining checks are for foreign blocks; a stale block of the user's own may be
        // replaced.
        if (c.owner == geteuid())
            continue;
        EXPECT_FALSE(getServer(name.c_str())) << c.what;
        // Abandoned (nobody holds its lock), yet not ours to remove.
        EXPECT_EQ(SharedMemory::removeAbandoned(name.c_str(), kMediaBlockBytes), 0) << c.what;
        struct stat st
        {
        };
        ASSERT_EQ(stat(("/dev/shm/" + name).c_str(), &st), 0) << c.what << ": the object was removed";
        EXPECT_EQ(st.st_uid, c.owner) << c.what;
    }
}

TEST(MediaServerLibrary, MissingFfmpegIsReportedAndNothingThrows)
{
    const std::string folder = std::string(OMBRA_MEDIA_FIXTURES) + "/empty-ffmpeg-folder";
    // The folder exists but is empty, so it is the library that is missing and not the folder.
    mediatest::run("mkdir -p '" + folder + "'");
    const std::string name = mediatest::uniqueName("noffmpeg");
    mediatest::BlockNameGuard guard{name};
    setenv("OMBRA_FFMPEG_FOLDER", folder.c_str(), 1);
    testing::internal::CaptureStderr();
    std::unique_ptr<IServer> server;
    EXPECT_NO_THROW(server = getServer(name.c_str()));
    const std::string printed = testing::internal::GetCapturedStderr();
    // Unset before the checks, so that the second attempt below finds the system's libraries
    // again.
    unsetenv("OMBRA_FFMPEG_FOLDER");
    EXPECT_FALSE(server);
    EXPECT_EQ(printed, "Failed to load libavutil.so.57 from " + folder + "\n");
    EXPECT_FALSE(mediatest::blockExists(name));
    // The failure released the process's claim.
    server = getServer(name.c_str());
    EXPECT_TRUE(server);
}

TEST(MediaServerLibrary, TheSharedLibraryExportsExactlyItsFiveFunctions)
{
    // RTLD_NOW resolves every symbol at once, so an unresolved one fails here and not at a later
    // call.
    void* library = dlopen(OMBRA_MEDIA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto version = reinterpret_cast<int (*)()>(dlsym(library, "get_MediaServer_Version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version(), 20181205);
    EXPECT_NE(dlsym(library, "QLN_createMediaServer"), nullptr);
    EXPECT_NE(dlsym(library, "QLN_createMediaClient"), nullptr);
    dlclose(library);
    std::string symbols;
    // Lists the functions in the dynamic symbol table, so a helper exported by accident would add
    // a line. The two mangled names are QLN::getClient and QLN::getServer, each taking a const
    // char*.
    ASSERT_EQ(mediatest::run(std::string("nm -D --defined-only '") + OMBRA_MEDIA_LIBRARY +
                                 "' | awk '$2 == \"T\" {print $3}' | sort",
                             &symbols),
              0);
    EXPECT_EQ(symbols,
              "QLN_createMediaClient\nQLN_createMediaServer\n_ZN3QLN9getClientEPKc\n_ZN3QLN9getServerEPKc\n"
              "get_MediaServer_Version\n");
}

TEST_F(MediaServerFixture, ConcurrentReadsWhileTheServerDecodes)
{
    openAndWait(mediatest::h264CodeVideo());
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, read{0};
    std::thread reader(
        [&]
        {
            // The thread reads through a client of its own and leaves the fixture's alone.
            MediaClient own(name.c_str());
            while (!done.load())
            {
                if (own.readNextFrame(
                        [&](VideoFrame& f)
                        {
                            // Mismatches are counted and judged after the join; a comparison that
                            // fails adds 1.
                            wrong += mediatest::frameCode(f.pixels) != f.frameIndex;
                            ++read;
                        }) != 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    // Jumps in both directions make the server refill slots while the reader is going through
    // them.
    for (const int wanted : {0, 30, 60, 90, 20, 100, 5, 70})
    {
        EXPECT_EQ(server->seek(static_cast<float>(wanted / 30.0)), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    // A slow machine (or a sanitizer) may not have decoded anything yet.
    EXPECT_TRUE(mediatest::waitUntil([&] { return read.load() > 0; }, 20000));
    // Reached even if the wait above failed, as that is no fatal assertion: returning early would
    // destroy a thread that was not joined, which ends the process.
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
}
