/*
 * Checks the Opus decoder at three levels: which identification headers it accepts, how many
 * samples single packets yield, and whether whole files decode to the same floats as another
 * program's output. The decoders are made from header bytes alone through the engine's creation
 * function, and packets are then fed in one by one. Headers are assembled by hand so that each
 * field can be made wrong separately. The comparison test also needs sox, opusenc and ffmpeg,
 * which it runs to make its files.
 */
#include "decoders/DecoderOpus.h"
#include "DecoderTestSupport.h"
#include "OggPackets.h"
#include "TestFiles.h"
#include "engine/EngineExceptions.h"

#include <opus/opus_multistream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace QLN;
using namespace QLN::test;

namespace
{

// Builds an identification header field by field: 19 bytes for family 0, and for other families
// two more bytes plus the mapping. Nothing is checked, so the mapping may be shorter than the
// channel count or point past the streams, which the refusal cases rely on.
std::vector<std::uint8_t> opusHead(int version, int channels, int preSkip, int family, int streams = 0,
                                   int coupled = 0, std::vector<std::uint8_t> mapping = {}, int gain = 0)
{
    std::vector<std::uint8_t> b;
    putText(b, "OpusHead");
    b.push_back(static_cast<std::uint8_t>(version));
    b.push_back(static_cast<std::uint8_t>(channels));
    put16(b, static_cast<unsigned>(preSkip));
    put32(b, 48000);
    // The mask keeps the low 16 bits, so a negative gain is stored in two's complement: -256
    // becomes 0xFF00.
    put16(b, static_cast<unsigned>(gain & 0xFFFF));
    b.push_back(static_cast<std::uint8_t>(family));
    if (family != 0)
    {
        b.push_back(static_cast<std::uint8_t>(streams));
        b.push_back(static_cast<std::uint8_t>(coupled));
        b.insert(b.end(), mapping.begin(), mapping.end());
    }
    return b;
}

// The identity mapping 0, 1, ..., n-1, where output channel i takes decoded channel i. Tests
// change single entries of it to make special or invalid mappings.
std::vector<std::uint8_t> counting(int n)
{
    std::vector<std::uint8_t> m;
    for (int i = 0; i < n; ++i)
        m.push_back(static_cast<std::uint8_t>(i));
    return m;
}

// The returned pointer takes ownership of whatever was created. out starts as null, so a refused
// header gives an empty pointer, and code, when given, receives the reason.
DecoderPtr fromHeader(const std::vector<std::uint8_t>& h, EngineError* code = nullptr)
{
    AudioFormatDecoder* out = nullptr;
    const EngineError e = QLN_CreateAudioFormatDecoderFromHeader(&out, h.data(), h.size());
    if (code != nullptr)
        *code = e;
    return DecoderPtr(out);
}

/** Opus packets made with libopus directly: a stereo encoder at 48 kHz, 20 ms frames of a tone. */
std::vector<std::vector<std::uint8_t>> stereoPackets(int count, int frameSize = 960)
{
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<float> pcm(static_cast<std::size_t>(frameSize) * 2);
    for (int p = 0; p < count; ++p)
    {
        // The phase runs on from packet to packet: packet 1 starts at sample 960, not at 0. One
        // encoder makes all packets, so they form a single continuous stream with the same tone on
        // both channels.
        for (int i = 0; i < frameSize; ++i)
            pcm[2 * i] = pcm[2 * i + 1] =
                0.3f * std::sin(2.0f * 3.14159265f * 440.0f * (p * frameSize + i) / 48000.0f);
        std::vector<std::uint8_t> packet(4000);
        const int n = opus_encode_float(enc, pcm.data(), frameSize, packet.data(), 4000);
        // The buffer is cut to the length the encoder returned, because the decoder takes the
        // packet's size from the vector.
        packet.resize(static_cast<std::size_t>(n));
        packets.push_back(packet);
    }
    opus_encoder_destroy(enc);
    return packets;
}

} // namespace

// Runs a table of headers through the creation function. Accepted ones must report the right
// channels, layout and pre-skip; refused ones must give NotSupported and no decoder, whatever the
// cause.
TEST(DecoderOpus, IdentificationHeaders)
{
    auto v1stereo = opusHead(1, 2, 312, 0);
    auto v1extra = v1stereo;
    v1extra.push_back(0);
    auto v2extra = opusHead(2, 2, 312, 0);
    v2extra.push_back(0);
    auto m20 = counting(16);
    // Streams 8 and coupled 8 decode to 8 + 8 = 16 channels, so valid entries are 0 to 15 and 20
    // points past them.
    m20[3] = 20;
    auto m255 = counting(16);
    // 255 lies beyond the decoded channels too, but it is the reserved value for a silent channel
    // and has to be accepted.
    m255[15] = 255;
    auto m16 = counting(16);
    m16[0] = 16; // one past the decoded channels
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> header;
        EngineError code;
        int channels;
        ChannelLayout layout;
    } cases[] = {
        {"family 0 stereo, version 1", v1stereo, EngineError::Success, 2, 28},
        {"family 0 mono", opusHead(1, 1, 0, 0), EngineError::Success, 1, 27},
        {"version 1 with a trailing byte", v1extra, EngineError::NotSupported, 0, 0},
        {"version 2 with a trailing byte", v2extra, EngineError::Success, 2, 28},
        {"version 16", opusHead(16, 2, 0, 0), EngineError::NotSupported, 0, 0},
        {"family 2, 16 channels, 8+8 streams", opusHead(1, 16, 312, 2, 8, 8, counting(16)),
         EngineError::Success, 16, 25},
        {"family 2, 10 channels", opusHead(1, 10, 312, 2, 5, 5, counting(10)), EngineError::Success, 10, 0},
        {"family 255, 9 channels", opusHead(1, 9, 312, 255, 9, 0, counting(9)), EngineError::Success, 9, 23},
        {"family 1, 6 channels", opusHead(1, 6, 312, 1, 4, 2, counting(6)), EngineError::Success, 6, 29},
        {"mapping byte 255 is silence", opusHead(1, 16, 312, 2, 8, 8, m255), EngineError::Success, 16, 25},
        {"mapping byte 20 of 16", opusHead(1, 16, 312, 2, 8, 8, m20), EngineError::NotSupported, 0, 0},
        {"mapping byte 16 of 16", opusHead(1, 16, 312, 2, 8, 8, m16), EngineError::NotSupported, 0, 0},
        {"0 channels", opusHead(1, 0, 0, 0), EngineError::NotSupported, 0, 0},
        {"family 0, 3 channels", opusHead(1, 3, 0, 0), EngineError::NotSupported, 0, 0},
        {"0 streams", opusHead(1, 2, 0, 1, 0, 0, {0, 1}), EngineError::NotSupported, 0, 0},
        {"more coupled than streams", opusHead(1, 2, 0, 1, 1, 2, {0, 1}), EngineError::NotSupported, 0, 0},
        {"streams and coupled above 255", opusHead(1, 2, 0, 255, 200, 100, {0, 1}), EngineError::NotSupported,
         0, 0},
        {"mapping cut short", opusHead(1, 16, 0, 2, 8, 8, counting(15)), EngineError::NotSupported, 0, 0},
        {"18 bytes", std::vector<std::uint8_t>(v1stereo.begin(), v1stereo.begin() + 18),
         EngineError::NotSupported, 0, 0},
        {"10 zero bytes", std::vector<std::uint8_t>(10, 0), EngineError::NotSupported, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EngineError code;
        auto d = fromHeader(c.header, &code);
        EXPECT_EQ(code, c.code);
        // Stops the test if pointer and code disagree, so below this line an empty pointer can
        // only mean an expected refusal.
        ASSERT_EQ(d != nullptr, c.code == EngineError::Success);
        if (!d)
            continue;
        EXPECT_STREQ(d->getName(), "opus");
        EXPECT_EQ(d->getNumChannels(), c.channels);
        EXPECT_EQ(d->getChannelLayout(), c.layout);
        EXPECT_EQ(d->getNativeBlockFrames(), 5760); // 120 ms: the longest packet fits
        // Pre-skip is little-endian at bytes 10 and 11: 312 is stored as 0x38, 0x01 and read back
        // as 56 + 256. The shift binds tighter than the or.
        EXPECT_EQ(d->getPreSkip(false), static_cast<int>(c.header[10] | c.header[11] << 8));
        EXPECT_EQ(d->getPreSkip(true), 0);
        EXPECT_EQ(d->seekToFrame(0), EngineError::NotSupported);
        float out[4];
        // This decoder is fed through decodePacket; the pull-style decode has no stream to read
        // from and gives 0 samples.
        EXPECT_EQ(d->decode(out, 4), 0u);
        EXPECT_EQ(d->getNativeSampleRate(), 48000.0f);
    }
    // The parse and codec failures carry their own codes inside the engine.
    for (const auto& [header, code] : {std::pair{opusHead(1, 0, 0, 0), EngineError::OpusHeaderNotParsed}})
    {
        try
        {
            DecoderOpus d(header.data(), header.size(), 0);
            FAIL();
        }
        catch (const EngineErrorException& e)
        {
            // The creation function reports this same 0-channel header as NotSupported in the
            // table above; the constructor throws the more exact code.
            EXPECT_EQ(e.getError(), code);
        }
    }
}

// decodePacket takes its room in frames but returns samples over all channels, hence the factor 2.
// The first packet loses the pre-skip, (960 - 312) * 2 = 1296 samples, and the next gives all
// 1920.
TEST(DecoderOpus, PreSkipComesOffTheFirstPacketsAndResetRestoresIt)
{
    const auto packets = stereoPackets(6);
    auto d = fromHeader(opusHead(1, 2, 312, 0));
    std::vector<float> out(5760 * 2);
    EXPECT_EQ(d->decodePacket(packets[0].data(), packets[0].size(), out.data(), 5760), (960 - 312) * 2);
    EXPECT_EQ(d->decodePacket(packets[1].data(), packets[1].size(), out.data(), 5760), 960 * 2);
    // reset(true) arms the pre-skip again, so the next packet is shortened like the first.
    // reset(false) below leaves it spent, and the packet after it comes out whole.
    d->reset(true);
    EXPECT_EQ(d->decodePacket(packets[2].data(), packets[2].size(), out.data(), 5760), (960 - 312) * 2);
    d->reset(false);
    EXPECT_EQ(d->decodePacket(packets[3].data(), packets[3].size(), out.data(), 5760), 960 * 2);

    // A pre-skip longer than a packet carries over and the count never goes negative.
    auto longSkip = fromHeader(opusHead(1, 2, 2000, 0));
    // Of 2000 frames to skip, packet 0 takes 960 and leaves 1040, packet 1 takes 960 and leaves
    // 80, packet 2 loses those 80 and yields 880 frames, and packet 3 is untouched.
    const std::int64_t expected[] = {0, 0, (3 * 960 - 2000) * 2, 960 * 2};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(longSkip->decodePacket(packets[static_cast<std::size_t>(i)].data(),
                                         packets[static_cast<std::size_t>(i)].size(), out.data(), 5760),
                  expected[i]);
}

TEST(DecoderOpus, EmptyHugeAndGarbagePacketsGiveNothing)
{
    auto d = fromHeader(opusHead(1, 16, 0, 2, 8, 8, counting(16)));
    // The buffer is filled with 9.0, a value outside the normal sample range, so the check at the
    // end can tell an untouched buffer from one filled with silence.
    std::vector<float> out(5760 * 16, 9.0f);
    std::vector<std::uint8_t> garbage(65535);
    // The fixed seed gives the same garbage on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (auto& b : garbage)
        b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(d->decodePacket(garbage.data(), 0, out.data(), 5760), 0);
    // libopus itself takes a null packet as a lost one and fills the gap with made-up sound; the
    // expected 0 rules that out here.
    EXPECT_EQ(d->decodePacket(nullptr, 10, out.data(), 5760), 0);
    EXPECT_EQ(d->decodePacket(garbage.data(), garbage.size(), out.data(), 5760), 0);
    EXPECT_EQ(d->decodePacket(garbage.data(), 100, out.data(), 0), 0);
    // A 20 ms packet asked into room for only 10 ms is refused by libopus: nothing written.
    auto stereo = fromHeader(opusHead(1, 2, 0, 0));
    const auto packets = stereoPackets(1);
    EXPECT_EQ(stereo->decodePacket(packets[0].data(), packets[0].size(), out.data(), 480), 0);
    EXPECT_EQ(out[0], 9.0f);
}

// Decodes files made by other encoders and demands bit-equal floats. Each channel carries its own
// frequency, so swapped channels would show as a difference.
TEST(DecoderOpus, OutsideFilesEqualFfmpegsLibopusDecode)
{
    ScratchFolder folder;
    const std::string tones =
        "sine 440 sine 550 sine 660 sine 770 sine 880 sine 990 sine 1100 sine 1210 sine 1320 sine 1430";
    ASSERT_TRUE(run("sox -D -n -r 48000 -c 10 -b 16 '" + folder.path("ten.wav") + "' synth 0.5 " + tones +
                    " vol 0.3"));
    ASSERT_TRUE(run("sox -D -n -r 48000 -c 16 -b 16 '" + folder.path("sixteen.wav") + "' synth 0.5 " + tones +
                    " sine 1540 sine 1650 sine 1760 sine 1870 sine 1980 sine 2090 vol 0.3"));
    // 60 ms at 48 kHz is 2880 frames per packet, three times the 960 of the second file, so a
    // longer packet size is covered as well.
    ASSERT_TRUE(run("opusenc --quiet --framesize 60 '" + folder.path("ten.wav") + "' '" +
                    folder.path("ten60.opus") + "'"));
    ASSERT_TRUE(run("ffmpeg -v error -y -i '" + folder.path("sixteen.wav") +
                    "' -c:a libopus -mapping_family 2 -b:a 256k '" + folder.path("amb16.ogg") + "'"));
    struct Case
    {
        const char* file;
        int channels, family, packetFrames;
        ChannelLayout layout;
    } cases[] = {{"ten60.opus", 10, 255, 2880, 0}, {"amb16.ogg", 16, 2, 960, 25}};
    // ffmpeg's libopus decode of both files in one run, asked for floats (its default is 16 bits).
    ASSERT_TRUE(run("ffmpeg -v error -y -c:a libopus -request_sample_fmt flt -i '" +
                    folder.path("ten60.opus") + "' -c:a libopus -request_sample_fmt flt -i '" +
                    folder.path("amb16.ogg") + "' -map 0 -f f32le '" + folder.path("ten60.opus.f32") +
                    "' -map 1 -f f32le '" + folder.path("amb16.ogg.f32") + "'"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string path = folder.path(c.file);
        const auto reference = readFloats(path + ".f32");
        const auto packets = readOggPackets(path);
        // The first two packets are headers, so this guarantees at least two audio packets for the
        // loop.
        ASSERT_GT(packets.size(), 3u);
        // Byte 18 is the mapping family: 8 bytes of tag, 1 version, 1 channels, 2 pre-skip, 4 rate
        // and 2 gain come before it.
        EXPECT_EQ(packets[0][18], c.family);
        auto d = fromHeader(packets[0]);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->getNumChannels(), c.channels);
        EXPECT_EQ(d->getChannelLayout(), c.layout);
        const int preSkip = d->getPreSkip(false);
        EXPECT_EQ(preSkip, 312);
        std::vector<float> block(static_cast<std::size_t>(d->getNativeBlockFrames() * c.channels));
        std::vector<float> ours;
        for (std::size_t p = 2; p < packets.size(); ++p) // after OpusHead and OpusTags
        {
            const auto n = d->decodePacket(packets[p].data(), packets[p].size(), block.data(),
                                           d->getNativeBlockFrames());
            // Only the first audio packet is shortened: (2880 - 312) * 10 = 25680 samples for the
            // first file and (960 - 312) * 16 = 10368 for the second.
            if (p == 2)
            {
                EXPECT_EQ(n, (c.packetFrames - preSkip) * c.channels);
            }
            ours.insert(ours.end(), block.begin(), block.begin() + n);
        }
        // ffmpeg trims the end padding by the last granule position; compare the common length.
        ASSERT_GE(ours.size(), reference.size());
        // Half a second is 24000 frames. This lower bound keeps an empty or badly cut reference
        // from passing the comparison without testing much.
        EXPECT_GT(reference.size(), static_cast<std::size_t>(c.channels) * 20000);
        double worst = 0.0;
        for (std::size_t i = 0; i < reference.size(); ++i)
            worst = std::max(worst, static_cast<double>(std::fabs(ours[i] - reference[i])));
        // Zero and not a tolerance: both sides decode with libopus to floats, so even a small gain
        // or a detour through 16 bits would show.
        EXPECT_EQ(worst, 0.0);
    }
}
