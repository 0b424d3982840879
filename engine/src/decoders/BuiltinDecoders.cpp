#include "decoders/DecoderOpus.h"
#include "decoders/DecoderPcm.h"
#include "decoders/DecoderQln.h"
#include "decoders/DecoderRegistry.h"
#include "decoders/DecoderWav.h"

namespace QLN
{

namespace
{

/** A stream format whose factory creates its decoder with linear interpolation. */
template <typename Decoder>
DecoderEntry streamEntry(const char* name, bool (*probe)(IOStream&),
                         bool (*readFormat)(IOStream&, StreamFormat&))
{
    DecoderEntry e;
    e.name = name;
    e.probe = probe;
    if (readFormat != nullptr)
        e.readFormat = readFormat;
    e.createFromStream = [](IOStream* stream, bool own, int blockSize, float rate) -> AudioFormatDecoder*
    { return new Decoder(stream, own, blockSize, rate, 1); };
    return e;
}

/** Opus has no stream layer here: its probe never accepts; it builds from an identification header. */
DecoderEntry opusEntry()
{
    DecoderEntry e;
    e.name = "opus";
    e.probe = [](IOStream&) { return false; };
    e.createFromStream = [](IOStream*, bool, int, float) -> AudioFormatDecoder* { return nullptr; };
    e.createFromHeader = [](const char* data, std::uint64_t size) -> AudioFormatDecoder*
    {
        try
        {
            return new DecoderOpus(data, size, 0);
        }
        catch (...)
        {
            return nullptr;
        }
    };
    return e;
}

} // namespace

std::vector<DecoderEntry> builtinDecoders()
{
    std::vector<DecoderEntry> list;
    list.push_back(opusEntry());
    list.push_back(streamEntry<DecoderWav>("wave", &WavReader::probe, &DecoderWav::readFormat));
    // A ".qln" decoder is always ten channels of layout 0 or none at all.
    list.push_back(streamEntry<DecoderQln>("qln", &DecoderQln::probe, nullptr));
    list.push_back(streamEntry<DecoderPcm>("pcm", &DecoderPcm::probe, &DecoderPcm::readFormat));
    return list;
}

} // namespace QLN
