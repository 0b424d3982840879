/*
 * Loads audio into the asset table and hands out handles, from which streams are made later. A
 * load opens the window, looks for an equal asset already in the table, probes for a decoder and
 * then keeps the file's location, its bytes or its decoded samples, depending on the mode.
 * Decoding uses fresh decoders and produces one blob, a 32-byte header followed by float samples.
 * Code that reads a stored asset holds an AssetPin meanwhile, so an unload on another thread
 * cannot free the data under it. Exceptions during a load or while making a stream become error
 * codes or null.
 */
#include "AudioAssetManagerImpl.h"

#include "MTIOStream.h"
#include "decoders/DecoderRegistry.h"
#include "engine/EngineExceptions.h"
#include "streams/MemStream.h"
#include "streams/OpenReadStream.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace QLN
{

namespace
{

constexpr int kModeStreamed = 0;
constexpr int kModeDecoded = 2;
constexpr int kNoAsset = 3;
// The fields that decodeToBlob() writes fill this exactly: the last one starts at byte 28 and
// takes 4.
constexpr std::uint64_t kBlobHeaderBytes = 32;
// Decodes in a row that give nothing before a decode counts as ended (a truncated file never reaches
// the end its header declares).
constexpr int kEmptyDecodesAllowed = 3;
// What a declared sample count may reserve up front; a blob grows beyond it as samples arrive.
constexpr std::uint64_t kMaxReservedSamples = std::uint64_t{1} << 24;

void message(const char* text)
{
    std::fputs(text, stderr);
}

/** A format name as a text that lives as long as the process (handed out after the asset may be gone):
    the built-in names are literals, others are kept in a list that only grows. */
const char* internFormatName(const char* name)
{
    // These are compared by text but returned as the literal, so the caller's own string need not
    // outlive the call.
    static const char* const builtin[] = {"unknown", "opus", "wave", "qln", "pcm"};
    if (name == nullptr)
        return builtin[0];
    for (const char* known : builtin)
        if (std::strcmp(known, name) == 0)
            return known;
    struct Node
    {
        std::string text;
        Node* next;
    };
    // Nodes are never removed or changed once linked, so the list can be walked without a lock and
    // the returned text stays valid.
    static std::atomic<Node*> head{nullptr};
    for (Node* n = head.load(std::memory_order_acquire); n != nullptr; n = n->next)
        if (n->text == name)
            return n->text.c_str();
    auto* node = new Node{name, head.load(std::memory_order_acquire)};
    // A failed exchange writes the current head into node->next, so the empty body is a complete
    // retry. Two threads adding the same new name may both link a node; either text stays valid,
    // so compare names by content and not by pointer.
    while (!head.compare_exchange_weak(node->next, node, std::memory_order_acq_rel))
    {
    }
    return node->text.c_str();
}

/** Decodes until the decoder reports its end or stops giving samples; each block goes to sink. */
template <typename Sink>
std::uint64_t decodeAll(AudioFormatDecoder& decoder, std::vector<float>& scratch, Sink sink)
{
    std::uint64_t total = 0;
    int empty = 0;
    while (!decoder.isEndOfStream() && !decoder.isEndOfDecode() && empty < kEmptyDecodesAllowed)
    {
        // The count is held to the size of scratch, so that the sink cannot read past its end.
        const std::uint64_t n = std::min<std::uint64_t>(
            decoder.decode(scratch.data(), static_cast<int>(scratch.size())), scratch.size());
        // Only an unbroken run of empty decodes ends the loop: 960, 0, 0, 960, 0, 0, 0 stops after
        // the last of them. The sink is called for the empty ones too, with n = 0.
        empty = n == 0 ? empty + 1 : 0;
        sink(scratch.data(), n);
        total += n;
    }
    return total;
}

// Copying bytes means that at needs no alignment, but the blob must already hold at + sizeof(T)
// bytes.
template <typename T> void put(std::vector<std::uint8_t>& blob, std::size_t at, T value)
{
    std::memcpy(blob.data() + at, &value, sizeof(T));
}

} // namespace

AudioAssetManager::~AudioAssetManager() = default;

EngineError AudioAssetManagerImpl::loadAudio(AssetHandle* out, const char* path,
                                             const AssetDescriptor& window, int mode)
{
    // The handle is reset before any work, so a failed load does not leave the caller with an old
    // one.
    if (out == nullptr)
        return EngineError::InvalidParameter;
    *out = AssetHandle{};
    try
    {
        return load(*out, path != nullptr ? path : "", window, mode);
    }
    catch (const std::bad_alloc&)
    {
        *out = AssetHandle{};
        message("AudioAssetManagerImpl::loadAudio: memory allocation error\n");
        return EngineError::OutOfMemory;
    }
    catch (...)
    {
        *out = AssetHandle{};
        return EngineError::OtherFailure;
    }
}

EngineError AudioAssetManagerImpl::load(AssetHandle& out, const std::string& path,
                                        const AssetDescriptor& window, int mode)
{
    std::unique_ptr<IOStream> stream = openReadStream(path, window, platformAssetSource);
    if (!stream || !stream->isValid())
        return EngineError::FileOrStreamNotUsable;
    const std::uint64_t length = stream->getLength();
    // The key uses the measured stream length, not window.length. Sharers get the same handle and
    // no count of them is kept, so one unloadAudio() ends the asset for all of them.
    if (table.findLoaded(path, mode, window.offset, length, out))
        return EngineError::Success; // loads of the same asset share it
    if (length == 0)
    {
        message("AudioAssetManagerImpl::loadAudio: requested size invalid\n");
        return EngineError::InvalidParameter;
    }

    AssetParams params;
    params.path = path;
    params.mode = mode;
    params.sourceLength = length;

    // Probe: the format and, when one accepts, a decoder that owns the stream.
    DecoderEntry entry;
    std::unique_ptr<AudioFormatDecoder> probe;
    if (findDecoderFor(*stream, entry))
    {
        try
        {
            probe.reset(entry.createFromStream(stream.get(), true, loadBlockFrames, probeSampleRate));
        }
        catch (...)
        {
            probe.reset(); // the stream stays ours
        }
        if (probe)
        {
            // The decoder now owns the stream and would free it a second time if this pointer kept
            // it. From here on stream is null.
            stream.release();
            params.format = internFormatName(probe->getName());
        }
    }

    if (mode == kModeStreamed)
    {
        // Only the location is kept; createStream() opens the file again. A missing decoder is no
        // error here, and the format stays "unknown".
        params.offset = window.offset;
        params.size = length;
    }
    else if (mode == kModeDecoded)
    {
        // Any explicit length is refused, even one that spans the whole file; only 0 gets through.
        if (window.length != 0)
        {
            message("AudioAssetManagerImpl::loadAudio: file not fully read, not able to decode\n");
            return EngineError::NotSupported;
        }
        if (!probe || probe->getNumChannels() < 1)
        {
            message("AudioAssetManagerImpl::loadAudio: can't find corresponding decoder\n");
            return EngineError::DecoderNotCreated;
        }
        const EngineError decoded = decodeToBlob(path, window, entry, *probe, params.data);
        if (decoded != EngineError::Success)
            return decoded;
        params.size = params.data.size();
    }
    else
    {
        // Mode 1 (and any other number): the window's bytes.
        params.data.resize(length);
        // Opened anew because the probe may have taken the first stream or read from it.
        stream = openReadStream(path, window, platformAssetSource);
        std::uint64_t got = 0;
        while (got < length && stream && stream->isValid())
        {
            const std::uint64_t n = stream->read(params.data.data() + got, length - got);
            // A count above what was asked for ends the loop and is not added, so got never
            // exceeds length.
            if (n == 0 || n > length - got)
                break;
            got += n;
        }
        params.data.resize(got); // a file that shrank since it was measured keeps what it still has
        // sourceLength keeps the measured length, which is what findLoaded() compares, even when
        // fewer bytes arrived.
        params.size = got;
    }
    probe.reset();
    stream.reset();

    if (!table.store(std::move(params), out))
    {
        out = AssetHandle{};
        message("AudioAssetManagerImpl::loadAudio: not able to store asset\n");
        return EngineError::InvalidParameter;
    }
    return EngineError::Success;
}

std::unique_ptr<AudioFormatDecoder> AudioAssetManagerImpl::openDecoder(const std::string& path,
                                                                       const AssetDescriptor& window,
                                                                       const DecoderEntry& entry, float rate)
{
    std::unique_ptr<IOStream> stream = openReadStream(path, window, platformAssetSource);
    if (!stream || !stream->isValid())
        return nullptr;
    std::unique_ptr<AudioFormatDecoder> decoder;
    try
    {
        decoder.reset(entry.createFromStream(stream.get(), true, loadBlockFrames, rate));
    }
    catch (...)
    {
        return nullptr;
    }
    // Ownership passes only once a decoder exists; on a null result or an exception the stream is
    // still freed here.
    if (decoder)
        stream.release();
    return decoder;
}

EngineError AudioAssetManagerImpl::decodeToBlob(const std::string& path, const AssetDescriptor& window,
                                                const DecoderEntry& entry, AudioFormatDecoder& probe,
                                                std::vector<std::uint8_t>& blob)
{
    // The probe was opened at probeSampleRate. The decoders below are opened at the native rate,
    // which also goes into the header.
    const float rate = probe.getNativeSampleRate();
    std::uint64_t total = probe.getNumTotalSamples();
    std::vector<float> scratch(static_cast<std::size_t>(probe.getNumChannels()) * loadBlockFrames);
    // With no declared count, a whole decoding pass counts the samples. That decoder is then at
    // its end, so another is opened for the blob.
    if (total == 0)
    {
        auto counter = openDecoder(path, window, entry, rate);
        if (!counter)
        {
            message(
                "AudioAssetManagerImpl::loadAudio: decoder for getting total samples construction failed\n");
            return EngineError::DecoderNotCreated;
        }
        total = decodeAll(*counter, scratch, [](const float*, std::uint64_t) {});
    }
    auto decoder = openDecoder(path, window, entry, rate);
    if (!decoder)
    {
        message("AudioAssetManagerImpl::loadAudio: decoder for decoding construction failed\n");
        return EngineError::DecoderNotCreated;
    }
    const int channels = decoder->getNumChannels();
    if (channels < 1)
    {
        message("AudioAssetManagerImpl::loadAudio: decoder for decoding construction failed\n");
        return EngineError::DecoderNotCreated;
    }
    // Sized again from the decoder that fills the blob, since the first size came from the probe's
    // channel count.
    scratch.resize(static_cast<std::size_t>(channels) * loadBlockFrames);

    // The blob is sized by the samples that actually arrive: the declared count only reserves room.
    blob.clear();
    // The cap limits the reserved sample space to 64 MiB (16777216 samples of 4 bytes), whatever
    // count a file declares.
    blob.reserve(kBlobHeaderBytes + std::min(total, kMaxReservedSamples) * sizeof(float));
    // The header's room comes first so that samples can be appended behind it; its fields are
    // written last, once the frame count is known.
    blob.resize(kBlobHeaderBytes);
    decodeAll(*decoder, scratch,
              [&](const float* samples, std::uint64_t n)
              {
                  const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
                  blob.insert(blob.end(), bytes, bytes + n * sizeof(float));
              });
    // Integer division drops an incomplete last frame: 1001 samples in 2 channels give 500 frames,
    // and the blob is cut to 32 + 4000 bytes.
    const std::uint64_t frames =
        (blob.size() - kBlobHeaderBytes) / sizeof(float) / static_cast<std::uint64_t>(channels);
    blob.resize(kBlobHeaderBytes + frames * static_cast<std::uint64_t>(channels) * sizeof(float));

    const char tag[4] = {'p', 'c', 'm', 0};
    std::memcpy(blob.data(), tag, 4);
    put<std::int32_t>(blob, 4, 0); // float32 samples
    put<std::uint64_t>(blob, 8, static_cast<std::uint64_t>(channels));
    put<std::uint64_t>(blob, 16, frames);
    put<std::int32_t>(blob, 24, static_cast<std::int32_t>(decoder->getChannelLayout()));
    put<float>(blob, 28, rate);
    return EngineError::Success;
}

IOStream* AudioAssetManagerImpl::createStream(const AssetHandle& handle)
{
    if (!table.isPlausible(handle))
        return nullptr;
    try
    {
        std::unique_ptr<IOStream> inner;
        {
            // While this pin is held, the unload action cannot run, so path and data stay valid
            // until the inner stream is built.
            AssetPin pin(table.firstBlock(), handle);
            if (!pin.loaded())
                return nullptr;
            const AssetParams& p = pin.params();
            // The length measured at load is passed on, so a file that has grown since does not
            // widen the window.
            if (p.mode == kModeStreamed)
                inner = openReadStream(p.path, AssetDescriptor{p.offset, p.size}, platformAssetSource);
            else
                inner = std::make_unique<MemStream>(p.data.data(), p.offset, p.size);
        }
        // The caller owns the returned stream.
        return new MTIOStream(table.firstBlock(), handle, std::move(inner));
    }
    catch (...)
    {
        return nullptr;
    }
}

bool AudioAssetManagerImpl::unloadAudio(AssetHandle& handle)
{
    // Run by whichever thread drops the last pin: frees the asset's memory.
    if (!table.requestUnload(handle,
                             [](AssetParams* params) { std::vector<std::uint8_t>().swap(params->data); }))
        return false;
    handle = AssetHandle{};
    return true;
}

int AudioAssetManagerImpl::getMode(const AssetHandle& handle)
{
    if (!table.isPlausible(handle))
        return kNoAsset;
    AssetPin pin(table.firstBlock(), handle);
    // An implausible handle is turned away silently above; one that is in range but stale gets the
    // message below.
    if (pin.loaded())
        return pin.params().mode;
    message("invalid mem handle in AudioAssetManagerImpl::getMode\n");
    return kNoAsset;
}

const char* AudioAssetManagerImpl::getFormat(const AssetHandle& handle)
{
    if (!table.isPlausible(handle))
        return "";
    AssetPin pin(table.firstBlock(), handle);
    // The pointer may be used after the pin is gone, because the name is a literal or an interned
    // text.
    if (pin.loaded())
        return pin.params().format;
    message("invalid mem handle in AudioAssetManagerImpl::getFormat\n");
    return "";
}

} // namespace QLN

QLN::EngineError QLN_CreateAudioAssetManager(QLN::AudioAssetManager** out)
{
    if (out == nullptr)
        return QLN::EngineError::InvalidParameter;
    QLN::AudioAssetManager* made = nullptr;
    const QLN::EngineError result =
        QLN::catchEngineExceptions([&] { made = new QLN::AudioAssetManagerImpl(); });
    // On failure *out is left as the caller had it.
    if (result == QLN::EngineError::Success)
        *out = made;
    return result;
}
