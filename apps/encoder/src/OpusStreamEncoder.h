#pragma once

#include <juce_core/juce_core.h>

#include <ogg/ogg.h>

#include <cstdint>
#include <memory>
#include <vector>

struct OpusMSEncoder;

namespace QLN::EncoderApp
{

/** Encodes interleaved float audio into an Ogg Opus stream (RFC 7845): 20-ms multistream packets from
    libopus's surround encoder, channel mapping family 0 for one or two channels, 2 (ambisonics, RFC 8486)
    for 4, 6, 9, 11, 16 and 18 channels and 255 for every other count, paged with libogg as opusenc pages
    (a page is flushed once it holds more than 960 samples of delay, so a page carries about one packet).
    The identification header goes on the first page and the comment header (vendor "Ombra", no comments,
    padded to 764 bytes) on the second. */
class OpusStreamEncoder
{
  public:
    static constexpr int frameSize = 960; // 20 ms at the coding rate
    static constexpr int codingRate = 48000;
    static constexpr int maxPageDelay = 960; // in 48 kHz samples
    static constexpr int tagsPadding = 512;
    static constexpr int maxPacketBytesPerChannel = 3832;

    /** Writes both headers to output (not owned) at once. isValid() is false when libopus refuses the rate
        or channel count or the bitrate set-up fails; nothing is written then. */
    OpusStreamEncoder(juce::OutputStream& output, double sampleRate, int numChannels, int qualityIndex);
    ~OpusStreamEncoder();

    OpusStreamEncoder(const OpusStreamEncoder&) = delete;
    OpusStreamEncoder& operator=(const OpusStreamEncoder&) = delete;

    bool isValid() const { return encoder != nullptr; }

    /** Appends numFrames frames (channels[c][i], full scale 1.0) and encodes every whole 960-frame block. */
    bool write(const float* const* channels, int numFrames);
    /** Ends the stream: the pending frames and as many silent frames as the decoder's pre-skip drops at the
        start are encoded, the last packet padded to 960 frames and flagged as the end of the stream. Later
        writes do nothing. */
    bool finishStream();

    /** The stream's values as written into its identification header. */
    int getMappingFamily() const { return mappingFamily; }
    int getStreamCount() const { return streamCount; }
    int getCoupledStreamCount() const { return coupledCount; }
    int getPreSkip() const { return preSkip; }
    int getBitrate() const { return bitrate; }
    const unsigned char* getChannelMapping() const { return mapping; }

    /** The bitrate of a quality index: 0 64000, 1 80000, 2 96000, 3 112000, 4 128000, 5 160000, 7 224000,
        8 256000, 9 320000, 10 512000, any other 192000. */
    static int bitrateForQuality(int qualityIndex);
    /** 0 for one or two channels, 2 for 4, 6, 9, 11, 16 or 18, 255 otherwise. */
    static int mappingFamilyFor(int numChannels);

  private:
    bool setUpEncoder();
    void writeHeaders(double sampleRate);
    bool encodeBlock(const float* interleaved, bool endOfStream);
    void writePage(const ogg_page& page);

    juce::OutputStream& output;
    int numChannels;
    int mappingFamily;
    int bitrate;
    int streamCount = 0;
    int coupledCount = 0;
    int preSkip = 0;
    unsigned char mapping[255];
    OpusMSEncoder* encoder = nullptr;
    ogg_stream_state oggStream{};
    bool oggReady = false;
    bool ended = false;
    std::vector<unsigned char> packet;
    std::vector<float> pending; // interleaved frames not encoded yet
    size_t pendingFrames = 0;
    std::int64_t packets = 0;
    std::int64_t pages = 0;
    std::int64_t bytesWritten = 0;
    std::int64_t granulePosition = 0;
    std::int64_t lastPageGranule = 0;
    int pageSegments = 0;
};

} // namespace QLN::EncoderApp
