// The Opus-in-Ogg writer against RFC 7845 / RFC 8486 as opusinfo, opusdec and ffmpeg read it.
#include "AudioCheck.h"
#include "OpusOggAudioFormat.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <opus_multistream.h>

#include <cmath>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace OggWriterTest
{
// Synthetic tones go through the Opus-in-Ogg writer, and the resulting file is judged from three
// sides: its raw Ogg pages and header bytes, a libopus decode done here, and the outside tools
// opusinfo and ffmpeg. channelTones builds the input, writeOpus feeds it in blocks and closes the
// stream, and the tests then read the finished file back from a temporary folder. Since every
// channel has its own frequency, a channel that lands in the wrong place shows up as a foreign
// tone. The layouts table drives the tests that cover several channel counts, and a last test
// covers a refused sample rate and the bitrate table.
constexpr double rate = 48000.0;

// Channel 0 gets 300 Hz, channel 1 gets 410 Hz and channel 10 gets 1400 Hz. The even 110 Hz
// spacing lets toneAmplitude tell any two channels apart.
double toneFrequency(int channel)
{
    return 300.0 + 110.0 * channel;
}

/** Channel c carries a tone of its own, amplitude 0.25. */
std::vector<std::vector<float>> channelTones(int channels, int frames)
{
    std::vector<std::vector<float>> audio(static_cast<size_t>(channels),
                                          std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                0.25f * static_cast<float>(
                            std::sin(2.0 * juce::MathConstants<double>::pi * toneFrequency(c) * i / rate));
    return audio;
}

/** Writes the audio in blocks of `block` frames through the format's writer, then ends the stream. */
void writeOpus(const juce::File& file, const std::vector<std::vector<float>>& audio, int block = 1115)
{
    OpusOggAudioFormat format;
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    // release() gives the raw stream to the format; once a writer exists it owns the stream, so no
    // smart pointer here may still hold it. The writer goes out of scope at the end of this
    // function, so callers read a closed file.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.release(), rate, static_cast<unsigned>(audio.size()), 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    const int frames = static_cast<int>(audio[0].size());
    // The default block of 1115 frames does not line up with the 960-frame Opus packets, so the
    // writer has to carry leftovers between calls. With 48000 frames that makes 43 full blocks and
    // a last one of 55.
    for (int start = 0; start < frames; start += block)
    {
        std::vector<const float*> pointers;
        for (const auto& c : audio)
            pointers.push_back(c.data() + start);
        ASSERT_TRUE(writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()),
                                                 std::min(block, frames - start)));
    }
    ASSERT_TRUE(writer->write(nullptr, 0));
}

// Reads two bytes, low byte first: 0x38 0x01 gives 56 + 256 = 312. There is no bounds check, so
// callers make sure that b reaches at least to at + 1.
unsigned le16(const std::vector<unsigned char>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8);
}

/** Decodes an Ogg Opus file with libopus's multistream decoder, as RFC 7845 says: the identification
    header's streams, coupled streams and mapping, pre-skip dropped, the end trimmed at the last granule
    position. (Debian's opusdec reads channel mapping families 0 and 1 only.) */
Audio decodeWithLibopus(const juce::File& file)
{
    Audio audio;
    const auto pages = readOggPages(file);
    // Two header pages and at least one audio page are needed. The empty result then fails the
    // caller's check of the channel count, instead of reading past the end of the pages here.
    if (pages.size() < 3 || pages[0].packets.empty())
        return audio;
    const auto& head = pages[0].packets[0];
    const int channels = head[9];
    const int preSkip = static_cast<int>(le16(head, 10));
    const int family = head[18];
    // Family 0 carries no mapping table, so its values are implied: one stream, which is coupled
    // for stereo (2 - 1 = 1) and not for mono (1 - 1 = 0).
    int streams = 1, coupled = channels - 1;
    std::vector<unsigned char> mapping{0, 1};
    if (family != 0)
    {
        streams = head[19];
        coupled = head[20];
        mapping.assign(head.begin() + 21, head.begin() + 21 + channels);
    }
    int error = 0;
    OpusMSDecoder* decoder =
        opus_multistream_decoder_create(48000, channels, streams, coupled, mapping.data(), &error);
    if (decoder == nullptr)
        return audio;
    audio.rate = 48000;
    audio.channels.assign(static_cast<size_t>(channels), {});
    // 5760 frames are 120 ms at 48 kHz, the longest packet Opus allows, so any valid packet fits
    // in this buffer.
    std::vector<float> pcm(static_cast<size_t>(5760 * channels));
    long long decoded = 0;
    for (size_t p = 2; p < pages.size(); ++p)
        for (const auto& packet : pages[p].packets)
        {
            // An error comes back as a negative count, which makes the copy loop below run zero
            // times for that packet.
            const int n = opus_multistream_decode_float(
                decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), 5760, 0);
            // decoded counts frames from the very first packet, pre-skip included, which is also
            // how granule positions count. A last granule of 1920 with a pre-skip of 312 therefore
            // keeps 1920 - 312 = 1608 frames.
            for (int i = 0; i < n; ++i, ++decoded)
                if (decoded >= preSkip && decoded < pages.back().granule)
                    for (int c = 0; c < channels; ++c)
                        audio.channels[static_cast<size_t>(c)].push_back(
                            pcm[static_cast<size_t>(i * channels + c)]);
        }
    opus_multistream_decoder_destroy(decoder);
    return audio;
}

// What the identification header must say for one channel count. mapping needs one entry per
// channel, because the header test indexes it up to channels - 1.
struct Layout
{
    int channels;
    int family, streams, coupled;
    std::vector<int> mapping;
};

// With 8 and 10 channels each channel is a mono stream of its own. With 11 there are ten streams,
// the first of them coupled: decoded channels 0 and 1 are that pair and 2 to 10 are the nine mono
// streams, so the mapping puts the pair last, on channels 9 and 10.
const Layout layouts[] = {
    {8, 255, 8, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
    {10, 255, 10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {11, 2, 10, 1, {2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}},
};

TEST(OpusOggWriter, HeadersPagesAndGranulesFollowRfc7845)
{
    TempFolder temp;
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.channels);
        const juce::File file = temp.file("h" + juce::String(layout.channels) + ".opus");
        writeOpus(file, channelTones(layout.channels, 48000));
        const auto pages = readOggPages(file);
        // This also guards the fixed indexes 0 and 1 below and leaves at least two audio pages for
        // the granule loop.
        ASSERT_GT(pages.size(), 3u);

        // Page 0: only the identification header, beginning of stream.
        ASSERT_TRUE(pages[0].beginOfStream);
        ASSERT_EQ(pages[0].packets.size(), 1u);
        const auto& head = pages[0].packets[0];
        // 21 fixed bytes and one mapping byte per channel: 29, 31 and 32 bytes for the three
        // layouts.
        ASSERT_EQ(head.size(), 21u + static_cast<size_t>(layout.channels));
        EXPECT_EQ(std::string(head.begin(), head.begin() + 8), "OpusHead");
        EXPECT_EQ(head[8], 1);
        EXPECT_EQ(head[9], layout.channels);
        EXPECT_EQ(le16(head, 10), 312u); // libopus's look-ahead at 48 kHz
        // The rate is a 32-bit field read as two halves, low half first. 48000 fits in the low
        // half, so the upper one must be zero.
        EXPECT_EQ(le16(head, 12) | (le16(head, 14) << 16), 48000u);
        EXPECT_EQ(le16(head, 16), 1u); // the output gain field's raw value
        EXPECT_EQ(head[18], layout.family);
        EXPECT_EQ(head[19], layout.streams);
        EXPECT_EQ(head[20], layout.coupled);
        for (int c = 0; c < layout.channels; ++c)
            EXPECT_EQ(head[21 + static_cast<size_t>(c)], layout.mapping[static_cast<size_t>(c)]) << c;
        EXPECT_EQ(pages[0].granule, 0);

        // Page 1: only the 764-byte comment header.
        ASSERT_EQ(pages[1].packets.size(), 1u);
        const auto& tags = pages[1].packets[0];
        ASSERT_EQ(tags.size(), 764u);
        EXPECT_EQ(std::string(tags.begin(), tags.begin() + 8), "OpusTags");
        EXPECT_EQ(le16(tags, 8), 5u);
        EXPECT_EQ(std::string(tags.begin() + 12, tags.begin() + 17), "Ombra");
        EXPECT_EQ(le16(tags, 17), 0u);
        // 8 bytes of signature, 4 of vendor length, 5 of vendor name and 4 of comment count make
        // 21; the remaining 743 bytes must all be zero padding.
        EXPECT_EQ(std::count(tags.begin() + 21, tags.end(), 0), 764 - 21);
        EXPECT_EQ(pages[1].granule, 0);

        // Audio pages: 20-ms granules, about one packet per page, the last page ends the stream.
        long long previous = 0;
        for (size_t p = 2; p < pages.size(); ++p)
        {
            EXPECT_FALSE(pages[p].beginOfStream);
            EXPECT_EQ(pages[p].granule % 960, 0);
            EXPECT_GT(pages[p].granule, previous);
            // A page may finish one packet or two, so the granule can rise by 960 or 1920 but no
            // further.
            EXPECT_LE(pages[p].granule - previous, 2 * 960);
            previous = pages[p].granule;
            EXPECT_EQ(pages[p].endOfStream, p + 1 == pages.size());
        }
        // 48000 input frames and 312 of pre-skip need 50.325 blocks: 51.
        EXPECT_EQ(pages.back().granule, 51 * 960);
    }
}

TEST(OpusOggWriter, ThousandFramesMakeTwoPacketsAndEveryEndFrameSurvives)
{
    TempFolder temp;
    const juce::File file = temp.file("short.opus");
    writeOpus(file, channelTones(10, 1000), 1000);
    const auto pages = readOggPages(file);
    std::vector<long long> granules;
    // Every packet is listed with the granule of its page. Two packets sharing a page would give
    // 1920 twice, so the expected list also demands a page for each.
    for (size_t p = 2; p < pages.size(); ++p)
        for (size_t k = 0; k < pages[p].packets.size(); ++k)
            granules.push_back(pages[p].granule);
    EXPECT_EQ(granules, (std::vector<long long>{960, 1920}));

    // A last partial block of 900 frames: more than 960 - 312, so padding only to the block would cut it.
    const juce::File tail = temp.file("tail.opus");
    // 10500 frames and 312 of pre-skip are 10812, which need 12 packets. Eleven packets hold 10560
    // frames, and dropping the pre-skip would leave 10248, losing the last 252.
    const int frames = 960 * 10 + 900;
    writeOpus(tail, channelTones(10, frames));
    const juce::File viaFfmpeg = temp.file("tail.wav");
    ASSERT_EQ(run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", tail.getFullPathName().toStdString(), "-c:a",
                   "pcm_f32le", viaFfmpeg.getFullPathName().toStdString()}),
              0);
    for (const auto& audio : {decodeWithLibopus(tail), readWav(viaFfmpeg)})
    {
        ASSERT_EQ(audio.channels.size(), 10u);
        // The decoded audio may be longer than the input, because the final granule counts whole
        // packets and the padding stays in.
        ASSERT_GE(audio.frames(), static_cast<size_t>(frames));
        // The measured window runs from frame 9540 to 10500, the end of the input, so the padding
        // after it does not count.
        for (int c = 0; c < 10; ++c)
            EXPECT_NEAR(toneAmplitude(audio.channels[static_cast<size_t>(c)], toneFrequency(c), rate,
                                      static_cast<size_t>(frames - 960), 960),
                        0.25, 0.03)
                << "channel " << c << ": the last 20 ms";
    }
}

TEST(OpusOggWriter, OpusinfoAcceptsEveryChannelCount)
{
    TempFolder temp;
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE(layout.channels);
        const juce::File file = temp.file("i" + juce::String(layout.channels) + ".opus");
        writeOpus(file, channelTones(layout.channels, 30000));
        std::string out;
        ASSERT_EQ(run({"/usr/bin/opusinfo", file.getFullPathName().toStdString()}, &out), 0) << out;
        // The exit code alone is not enough here: the printed report is searched too, so a
        // complaint in the text also fails the test.
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        EXPECT_NE(out.find("Channels: " + std::to_string(layout.channels)), std::string::npos) << out;
        EXPECT_NE(out.find("Encoded with Ombra"), std::string::npos) << out;
        EXPECT_NE(out.find("Pre-skip: 312"), std::string::npos) << out;
    }
}

TEST(OpusOggWriter, EveryChannelDecodesWhereItsLayoutSaysThroughLibopusAndFfmpeg)
{
    TempFolder temp;
    for (const auto& layout : layouts)
    {
        const juce::File file = temp.file("t" + juce::String(layout.channels) + ".opus");
        const int frames = 24000;
        writeOpus(file, channelTones(layout.channels, frames));
        const juce::File viaFfmpeg = temp.file("t" + juce::String(layout.channels) + "-ffmpeg.wav");
        std::string out;
        ASSERT_EQ(run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName().toStdString(),
                       "-c:a", "pcm_f32le", viaFfmpeg.getFullPathName().toStdString()},
                      &out),
                  0)
            << out;
        for (const auto& audio : {decodeWithLibopus(file), readWav(viaFfmpeg)})
        {
            SCOPED_TRACE(layout.channels);
            ASSERT_EQ(audio.channels.size(), static_cast<size_t>(layout.channels));
            EXPECT_EQ(audio.rate, rate);
            for (int c = 0; c < layout.channels; ++c)
                for (int tone = 0; tone < layout.channels; ++tone)
                {
                    // The window skips the first 4800 frames and stops 4800 before the end, away
                    // from the codec's edges. Its 14400 frames are 0.3 s, in which each tone makes
                    // a whole number of cycles (90 at 300 Hz, 123 at 410 Hz), so the other tones
                    // cancel out of the measurement.
                    const double a = toneAmplitude(audio.channels[static_cast<size_t>(c)],
                                                   toneFrequency(tone), rate, 4800, 14400);
                    if (tone == c)
                        EXPECT_NEAR(a, 0.25, 0.03) << "channel " << c;
                    else
                        EXPECT_LT(a, 0.02) << "channel " << c << " carries tone " << tone;
                }
        }
    }
}

TEST(OpusOggWriter, RatesLibopusCannotEncodeGiveNoWriter)
{
    OpusOggAudioFormat format;
    // Held as a raw pointer because ownership depends on the outcome: a refused request leaves the
    // stream with the caller, which deletes it below.
    juce::MemoryOutputStream* stream = new juce::MemoryOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream, 44100.0, 2, 32, {}, 0));
    EXPECT_EQ(writer, nullptr);
    delete stream; // not taken by a writer that was not made
    // Eleven options run from index 0 to 10, so the check of quality 10 below pins the last one.
    EXPECT_EQ(format.getQualityOptions().size(), 11);
    EXPECT_EQ(OpusStreamEncoder::bitrateForQuality(6), 192000);
    EXPECT_EQ(OpusStreamEncoder::bitrateForQuality(10), 512000);
}

} // namespace OggWriterTest
