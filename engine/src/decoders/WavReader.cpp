/*
 * Walks the chunks of a RIFF/WAVE stream up to the sample data, then turns blocks of that data
 * into floats. The constructor does the walk once, which leaves the stream at the first data byte,
 * and sizes the byte buffer from the format it found. From then on readSamples and seekFrame move
 * the stream's position and framePosition together, so the stream must not be moved by others
 * between reads.
 */
#include "decoders/WavReader.h"

#include "decoders/ResamplingAudioFormatDecoder.h"
#include "decoders/SampleConversion.h"
#include "engine/EngineExceptions.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace QLN
{

namespace
{

const char* const constructorPlace = "QLN::WavReader<class QLN::IOStream>::WavReader";
const char* const parserPlace = "QLN::WavReader<class QLN::IOStream>::parseWavHeaders";

bool readExactly(IOStream& s, void* destination, std::uint64_t n)
{
    return s.read(destination, n) == n;
}

bool isDepth(int bits)
{
    return bits == 16 || bits == 24 || bits == 32;
}

// Puts the lowest byte first whatever the host's byte order, and reads sizeof(T) bytes from b. The
// bytes 0x44 0xAC give 0x0044 | 0xAC00 = 0xAC44, which is 44100.
template <typename T> T little(const std::uint8_t* b)
{
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<T>(v | static_cast<T>(static_cast<T>(b[i]) << (8 * i)));
    return v;
}

} // namespace

WavReader::WavReader(IOStream* s, std::uint64_t frames)
    : stream(s), bufferFrames(std::max<std::uint64_t>(frames, 1))
{
    if (stream == nullptr || !stream->isValid())
        throw FileException(__LINE__, constructorPlace);
    parseWavHeaders();
    if (numChannels > 0)
    {
        // Dividing the limit instead of multiplying the sizes keeps the test itself from
        // overflowing. The 4 is the largest bytesPerSample, that of 32-bit samples.
        if (bufferFrames >
            std::numeric_limits<std::uint64_t>::max() / 4 / static_cast<std::uint64_t>(numChannels))
            throw FileException(__LINE__, constructorPlace);
        buffer.resize(static_cast<std::size_t>(bufferFrames * static_cast<std::uint64_t>(numChannels) *
                                               static_cast<std::uint64_t>(bytesPerSample)));
    }
}

bool WavReader::probe(IOStream& s)
{
    // The 12 bytes read are not put back: the parser goes on from here to the first chunk, and a
    // caller that only probes has to rewind before it builds a reader.
    char riff[4], size[4], wave[4];
    return readExactly(s, riff, 4) && std::memcmp(riff, "RIFF", 4) == 0 && readExactly(s, size, 4) &&
           readExactly(s, wave, 4) && std::memcmp(wave, "WAVE", 4) == 0;
}

// Moves forward from the current position. The line is the caller's, so the exception tells which
// step of the walk failed.
void WavReader::skip(std::uint64_t bytes, int line)
{
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        !stream->setPosition(static_cast<std::int64_t>(bytes), 1))
        throw FileException(line, parserPlace);
}

void WavReader::parseWavHeaders()
{
    if (!probe(*stream))
        throw FileException(__LINE__, parserPlace);
    while (!stream->isEof())
    {
        std::uint8_t header[8];
        if (!readExactly(*stream, header, 8))
            throw FileException(__LINE__, parserPlace);
        // Held in 64 bits so that adding the pad byte to a size of 0xFFFFFFFF does not wrap to 0.
        const std::uint64_t size = little<std::uint32_t>(header + 4);
        // RIFF chunks are padded to an even size.
        const std::uint64_t padded = size + (size & 1);
        if (std::memcmp(header, "fmt ", 4) == 0)
        {
            std::uint8_t f[16];
            if (!readExactly(*stream, f, 16))
                throw FileException(__LINE__, parserPlace);
            const auto tag = little<std::uint16_t>(f);
            const int channels = little<std::uint16_t>(f + 2);
            const std::uint32_t rate = little<std::uint32_t>(f + 4);
            int bits = little<std::uint16_t>(f + 14);
            if ((tag != 1 && tag != 3 && tag != 0xFFFE) || channels == 0 || !isDepth(bits))
                throw FileException(__LINE__, parserPlace);
            std::uint64_t used = 16;
            if (tag == 0xFFFE)
            {
                // The extension starts at byte 16 of the chunk: its own size at 0, the valid bits
                // at 2, the channel mask at 4 and the sub-format from 8, whose first two bytes
                // hold the format code.
                std::uint8_t x[24];
                if (!readExactly(*stream, x, 24))
                    throw FileException(__LINE__, parserPlace);
                bits = little<std::uint16_t>(x + 2);
                if (!isDepth(bits) || little<std::uint16_t>(x + 8) != 1) // sub-format: integer PCM
                    throw FileException(__LINE__, parserPlace);
                formatTag = 1;
                used = 40;
            }
            else
                formatTag = static_cast<std::int16_t>(tag);
            // A chunk shorter than its own fields would send the walk backwards; more channels than any
            // layout would let a few header bytes claim gigabytes of buffers.
            if (!isDepth(bits) || rate == 0 || size < used || channels > maxStreamDecoderChannels)
                throw FileException(__LINE__, parserPlace);
            // With tag 1, an 18-byte chunk has 16 bytes read and 2 left to skip; a 17-byte one is
            // padded to 18 and skips 2 as well.
            skip(padded - used, __LINE__);
            numChannels = channels;
            sampleRate = static_cast<float>(rate);
            bitsPerSample = bits;
            bytesPerSample = bits / 8;
        }
        else if (std::memcmp(header, "data", 4) == 0)
        {
            // The depth is still 0 when no "fmt " chunk came first, so this also keeps the
            // division below from dividing by zero.
            if (!isDepth(bitsPerSample))
                throw FileException(__LINE__, parserPlace);
            dataOffset = stream->getPosition();
            // A size that runs past the end of the file (a writer stopped mid-file, or 0xFFFFFFFF from one
            // that could not go back to write it) counts what the file holds, as sox and ffmpeg read it. A
            // stream that is not a regular file has no length to go by: its size stands.
            std::uint64_t bytes = size;
            const std::uint64_t length = stream->isRegularFile() ? stream->getLength() : 0;
            // With a length of 1000, data at 44 and a claimed 0xFFFFFFFF, 956 bytes count, or 478
            // samples of 16 bits. The inner min keeps the subtraction from wrapping when the
            // offset lies beyond the length.
            if (length > 0 && dataOffset >= 0)
                bytes = std::min(bytes, length - std::min(length, static_cast<std::uint64_t>(dataOffset)));
            totalSamples = bytes * 8 / static_cast<std::uint64_t>(bitsPerSample);
            return;
        }
        else
            skip(padded, __LINE__);
    }
}

// The read is not cut at the end of the data chunk, only the count is, so out can be written past
// the returned count, though not past numSamples. With 10 stereo frames left and 64 samples read,
// the result is 20.
std::uint64_t WavReader::readSamples(float* out, int numSamples)
{
    const std::uint64_t frames = getNumFrames();
    if (numChannels == 0 || framePosition >= frames || numSamples <= 0)
        return 0;
    const auto channels = static_cast<std::uint64_t>(numChannels);
    std::uint64_t n =
        std::min<std::uint64_t>(bufferFrames * channels, static_cast<std::uint64_t>(numSamples));
    // A request for 7 stereo samples becomes 6. One smaller than a frame becomes 0 and reads
    // nothing.
    n -= n % channels;
    const std::uint64_t bytes = stream->read(buffer.data(), n * static_cast<std::uint64_t>(bytesPerSample));
    std::uint64_t count = bytes / static_cast<std::uint64_t>(bytesPerSample);
    // A stream that ends inside a frame loses that incomplete frame, so the channels stay aligned.
    count -= count % channels;
    // Float has to be tested first, because the last branch takes the remaining 32-bit data as
    // integers.
    if (formatTag == 3 && bitsPerSample == 32)
        samples::float32Copy(buffer.data(), out, count);
    else if (bitsPerSample == 16)
        samples::int16ToFloat(buffer.data(), out, count);
    else if (bitsPerSample == 24)
        samples::packed24ToFloat(buffer.data(), out, count);
    else
        samples::int32ToFloat(buffer.data(), out, count);
    const std::uint64_t counted = std::min(count / channels, frames - framePosition);
    framePosition += counted;
    return counted * channels;
}

bool WavReader::seekFrame(std::uint64_t frame)
{
    if (numChannels == 0 || frame > getNumFrames())
        return false;
    framePosition = frame;
    // Frame 100 of 16-bit stereo with data at 44 is at 44 + 100 * 2 * 2 = 444.
    return stream->setPosition(dataOffset +
                               static_cast<std::int64_t>(frame * static_cast<std::uint64_t>(numChannels) *
                                                         static_cast<std::uint64_t>(bytesPerSample)));
}

} // namespace QLN
