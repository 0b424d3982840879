/*
 * Packs float audio into Opus packets and those into Ogg pages on a JUCE stream. The constructor
 * sets up libopus and writes the two header packets; write gathers interleaved frames in pending
 * and calls encodeBlock for each full block; finishStream adds the closing silence and marks the
 * last packet. The granule position, the packet counter and the count of page segments carry over
 * between calls, so blocks must arrive in order from one caller at a time.
 */
#include "OpusStreamEncoder.h"

#include <opus_multistream.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace QLN::EncoderApp
{
namespace
{
// Low byte first, whatever the machine's byte order: 312 (0x0138) is stored as 38 01.
void putLe16(std::vector<unsigned char>& bytes, unsigned value)
{
    bytes.push_back(static_cast<unsigned char>(value & 0xff));
    bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xff));
}

// Low byte first again: 48000 (0xBB80) is stored as 80 BB 00 00.
void putLe32(std::vector<unsigned char>& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
}
} // namespace

// Index 6 has no case of its own and takes the default of 192000, as do indexes outside 0 to 10.
int OpusStreamEncoder::bitrateForQuality(int qualityIndex)
{
    switch (qualityIndex)
    {
    case 0:
        return 64000;
    case 1:
        return 80000;
    case 2:
        return 96000;
    case 3:
        return 112000;
    case 4:
        return 128000;
    case 5:
        return 160000;
    case 7:
        return 224000;
    case 8:
        return 256000;
    case 9:
        return 320000;
    case 10:
        return 512000;
    default:
        return 192000;
    }
}

// Family 0 is mono or stereo. Family 2 is ambisonics: 4, 9 and 16 channels are orders one to
// three, and 6, 11 and 18 are the same with a stereo pair added. Other counts, such as 10, get
// family 255, where the channels have no defined meaning.
int OpusStreamEncoder::mappingFamilyFor(int channels)
{
    switch (channels)
    {
    case 1:
    case 2:
        return 0;
    case 4:
    case 6:
    case 9:
    case 11:
    case 16:
    case 18:
        return 2;
    default:
        return 255;
    }
}

// An early return leaves no usable encoder and nothing written to the stream, since the headers
// come last. The headers also need the pre-skip that setUpEncoder reads from libopus.
OpusStreamEncoder::OpusStreamEncoder(juce::OutputStream& out, double sampleRate, int channels,
                                     int qualityIndex)
    : output(out), numChannels(channels), mappingFamily(mappingFamilyFor(channels)),
      bitrate(bitrateForQuality(qualityIndex))
{
    std::fill(std::begin(mapping), std::end(mapping), static_cast<unsigned char>(255));
    if (channels < 1 || channels > 255)
        return;
    for (int i = 0; i < channels; ++i)
        mapping[i] = static_cast<unsigned char>(i);

    int error = OPUS_OK;
    // libopus fills in the stream counts and the mapping, which writeHeaders later copies into the
    // identification header.
    encoder = opus_multistream_surround_encoder_create(static_cast<opus_int32>(sampleRate), channels,
                                                       mappingFamily, &streamCount, &coupledCount, mapping,
                                                       OPUS_APPLICATION_AUDIO, &error);
    if (error != OPUS_OK || encoder == nullptr)
    {
        encoder = nullptr;
        return;
    }
    if (!setUpEncoder())
    {
        // The pointer is cleared after destruction so that the destructor does not free the
        // encoder a second time.
        opus_multistream_encoder_destroy(encoder);
        encoder = nullptr;
        return;
    }
    pending.assign(static_cast<size_t>(frameSize) * static_cast<size_t>(channels), 0.0f);
    ogg_stream_init(&oggStream, std::rand());
    oggReady = true;
    writeHeaders(sampleRate);
}

OpusStreamEncoder::~OpusStreamEncoder()
{
    if (encoder != nullptr)
        opus_multistream_encoder_destroy(encoder);
    // The Ogg state is cleared only if it was initialised, which the constructor's early returns
    // skip.
    if (oggReady)
        ogg_stream_clear(&oggStream);
}

bool OpusStreamEncoder::setUpEncoder()
{
    packet.assign(static_cast<size_t>(numChannels) * maxPacketBytesPerChannel, 0);
    // The limits apply to the total over all channels. At 512000, one channel passes the 1024000
    // check and is then capped to 256000, while ten channels have a cap of 2560000 and keep
    // 512000.
    if (bitrate > numChannels * 1024000 || bitrate < 500)
        return false;
    bitrate = std::min(bitrate, numChannels * 256000);
    if (opus_multistream_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate)) != OPUS_OK ||
        opus_multistream_encoder_ctl(encoder, OPUS_SET_VBR(1)) != OPUS_OK ||
        opus_multistream_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(0)) != OPUS_OK ||
        opus_multistream_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10)) != OPUS_OK ||
        opus_multistream_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(0)) != OPUS_OK)
        return false;
    opus_int32 lookahead = 0;
    if (opus_multistream_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead)) != OPUS_OK)
        return false;
    // The lookahead is the encoder's delay in samples. It goes into the header as pre-skip and
    // sets how much silence finishStream adds.
    preSkip = static_cast<int>(lookahead);
    return true;
}

void OpusStreamEncoder::writeHeaders(double sampleRate)
{
    // Identification header (RFC 7845 section 5.1). The output gain field holds the raw Q7.8 value 1.
    std::vector<unsigned char> head{'O', 'p', 'u', 's', 'H',
                                    'e', 'a', 'd', 1,   static_cast<unsigned char>(numChannels)};
    putLe16(head, static_cast<unsigned>(preSkip));
    putLe32(head, static_cast<std::uint32_t>(sampleRate));
    putLe16(head, 1);
    head.push_back(static_cast<unsigned char>(mappingFamily));
    // Family 0 has an implied mapping, so its header stops at 19 bytes. With 10 channels the two
    // counts and ten mapping bytes make it 31.
    if (mappingFamily != 0)
    {
        head.push_back(static_cast<unsigned char>(streamCount));
        head.push_back(static_cast<unsigned char>(coupledCount));
        head.insert(head.end(), mapping, mapping + numChannels);
    }
    ogg_packet op{};
    op.packet = head.data();
    op.bytes = static_cast<long>(head.size());
    op.b_o_s = 1;
    op.granulepos = 0;
    op.packetno = packets++;
    ogg_stream_packetin(&oggStream, &op);
    ogg_page page;
    // Flushing here puts the header on a page of its own, as Ogg Opus requires; the comment header
    // is flushed for the same reason.
    while (ogg_stream_flush(&oggStream, &page) != 0)
        writePage(page);

    // Comment header (section 5.2): vendor "Ombra", no comments, zero padding to 764 bytes.
    std::vector<unsigned char> tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    putLe32(tags, 5);
    for (char c : std::string("Ombra"))
        tags.push_back(static_cast<unsigned char>(c));
    putLe32(tags, 0);
    // The size is rounded to one less than a multiple of 255. At 764 bytes the packet takes
    // segments of 255, 255 and 254, so it ends without an extra empty segment.
    tags.resize(static_cast<size_t>((tagsPadding + tags.size() + 255) / 255 * 255 - 1), 0);
    op = ogg_packet{};
    op.packet = tags.data();
    op.bytes = static_cast<long>(tags.size());
    op.granulepos = 0;
    op.packetno = packets++;
    ogg_stream_packetin(&oggStream, &op);
    while (ogg_stream_flush(&oggStream, &page) != 0)
        writePage(page);
}

void OpusStreamEncoder::writePage(const ogg_page& page)
{
    output.write(page.header, static_cast<size_t>(page.header_len));
    output.write(page.body, static_cast<size_t>(page.body_len));
    bytesWritten += page.header_len + page.body_len;
    ++pages;
}

// Encodes one block of frameSize frames and writes the pages that become due. A libopus error
// returns false before any position or counter has changed.
bool OpusStreamEncoder::encodeBlock(const float* interleaved, bool endOfStream)
{
    const opus_int32 bytes = opus_multistream_encode_float(encoder, interleaved, frameSize, packet.data(),
                                                           static_cast<opus_int32>(packet.size()));
    if (bytes < 0)
        return false;
    // An Ogg granule position counts samples up to the end of a packet, so it advances before the
    // packet is queued.
    granulePosition += frameSize;

    // A packet ends with a segment shorter than 255 bytes, so exact multiples need one more: 100
    // bytes take 1 segment, 255 take 2 and 510 take 3. A page holds at most 255 segments, so with
    // 200 waiting, a packet of 60 forces a flush first.
    const int segments = static_cast<int>((bytes + 255) / 255);
    ogg_page page;
    // Flush early when this packet would otherwise continue onto another page, or the page is late.
    while (((segments <= 255 && pageSegments + segments > 255) ||
            granulePosition - lastPageGranule > maxPageDelay) &&
           ogg_stream_flush_fill(&oggStream, &page, 255 * 255) != 0)
    {
        // A page on which no packet ends has no valid granule position, so the last known one is
        // kept.
        if (ogg_page_packets(&page) != 0)
            lastPageGranule = ogg_page_granulepos(&page);
        // Byte 26 of an Ogg page header is the page's segment count, so this removes what has just
        // left the queue.
        pageSegments -= page.header[26];
        writePage(page);
    }

    ogg_packet op{};
    op.packet = packet.data();
    op.bytes = bytes;
    op.e_o_s = endOfStream ? 1 : 0;
    op.granulepos = granulePosition;
    op.packetno = packets++;
    // libogg copies the packet's bytes, so the packet buffer can be reused for the next block.
    ogg_stream_packetin(&oggStream, &op);
    pageSegments += segments;

    for (;;)
    {
        // Looks one block ahead: if waiting for the next packet would exceed the allowed delay,
        // the page goes out now. The end of the stream flushes whatever is left.
        const bool flush = endOfStream || granulePosition + frameSize - lastPageGranule > maxPageDelay ||
                           pageSegments >= 255;
        const int got = flush ? ogg_stream_flush_fill(&oggStream, &page, 255 * 255)
                              : ogg_stream_pageout_fill(&oggStream, &page, 255 * 255);
        if (got == 0)
            break;
        if (ogg_page_packets(&page) != 0)
            lastPageGranule = ogg_page_granulepos(&page);
        pageSegments -= page.header[26];
        writePage(page);
    }
    return true;
}

// Accepts blocks of differing lengths, keeping a partial block in pending for the next call. Once
// the stream has ended, input is ignored and the result is still true.
bool OpusStreamEncoder::write(const float* const* channels, int numFrames)
{
    if (encoder == nullptr || ended)
        return true;
    const auto c = static_cast<size_t>(numChannels);
    for (int i = 0; i < numFrames; ++i)
    {
        // Samples are interleaved by frame: with 10 channels, frame 3 starts at index 30 and its
        // channel 2 goes to index 32.
        float* frame = pending.data() + pendingFrames * c;
        for (size_t ch = 0; ch < c; ++ch)
            frame[ch] = channels[ch][i];
        if (++pendingFrames == static_cast<size_t>(frameSize))
        {
            pendingFrames = 0;
            if (!encodeBlock(pending.data(), false))
                return false;
        }
    }
    return true;
}

bool OpusStreamEncoder::finishStream()
{
    if (encoder == nullptr || ended)
        return true;
    ended = true;
    // A decoder drops pre-skip samples at the start, so the stream runs that far past the last input frame;
    // the last packet is padded with silence to a whole block.
    const auto c = static_cast<size_t>(numChannels);
    // Suppose a block is 960 frames and the pre-skip 312. With 800 frames pending, 160 silent ones
    // fill that block and the other 152 start a second, final one. With 100 pending, all 312 fit
    // and one packet ends the stream.
    size_t silentFrames = static_cast<size_t>(preSkip);
    for (;;)
    {
        const size_t add = std::min(silentFrames, static_cast<size_t>(frameSize) - pendingFrames);
        std::fill(pending.begin() + static_cast<std::ptrdiff_t>(pendingFrames * c),
                  pending.begin() + static_cast<std::ptrdiff_t>((pendingFrames + add) * c), 0.0f);
        pendingFrames += add;
        silentFrames -= add;
        const bool last = silentFrames == 0;
        // Clears the rest of the block, which would otherwise still hold samples from an earlier
        // one.
        if (last)
            std::fill(pending.begin() + static_cast<std::ptrdiff_t>(pendingFrames * c), pending.end(), 0.0f);
        if (!last && pendingFrames < static_cast<size_t>(frameSize))
            continue;
        pendingFrames = 0;
        // Only the final block carries the end-of-stream mark. If nothing was pending and the
        // pre-skip were zero, a silent block would still be encoded to carry it.
        if (!encodeBlock(pending.data(), last))
            return false;
        if (last)
            return true;
    }
}

} // namespace QLN::EncoderApp
