/*
 * Keeps one process-wide, ordered list of formats and picks a decoder by asking the entries in
 * turn, so their order decides which of two accepting formats wins. Building the list is
 * thread-safe, but later changes to it take no lock. The two free functions at the end are the
 * entry points: one opens a path, probes the stream and builds a decoder on it, the other works
 * from header bytes alone. Both turn exceptions into error codes.
 */
#include "decoders/DecoderRegistry.h"

#include "engine/EngineExceptions.h"
#include "streams/OpenReadStream.h"

#include <atomic>
#include <utility>
#include <vector>

namespace QLN
{

namespace
{

// An unusable or repeated entry is dropped without a word to the caller; a count taken before and
// after shows whether it was added.
void addTo(std::vector<DecoderEntry>& list, DecoderEntry entry)
{
    if (entry.name.empty() || !entry.probe || !entry.createFromStream)
        return;
    for (const auto& e : list)
        if (e.name == entry.name)
            return;
    list.push_back(std::move(entry));
}

std::vector<DecoderEntry>& entries()
{
    // Filled once, on first use (thread-safe), with the built-in formats in their order. They are named
    // here rather than registered by static initialisers, which a linker may drop from a static library.
    static std::vector<DecoderEntry> list = []
    {
        std::vector<DecoderEntry> made;
        for (auto& e : builtinDecoders())
            addTo(made, std::move(e));
        return made;
    }();
    return list;
}

// Null until setJavaVM is called. Atomic, so one thread may set it while another reads it.
std::atomic<void*> javaVM{nullptr};

} // namespace

void DecoderRegistry::add(DecoderEntry entry)
{
    addTo(entries(), std::move(entry));
}

std::uint64_t DecoderRegistry::count()
{
    return entries().size();
}

bool DecoderRegistry::findByName(DecoderEntry& entry)
{
    for (const auto& e : entries())
        if (e.name == entry.name)
        {
            entry = e;
            return true;
        }
    return false;
}

void DecoderRegistry::removeByName(const std::string& name)
{
    auto& list = entries();
    // erase returns the element after the removed one, so the iterator steps forward only past
    // entries that stay.
    for (auto it = list.begin(); it != list.end();)
        it = it->name == name ? list.erase(it) : it + 1;
}

bool DecoderRegistry::findDecoderFor(IOStream& stream, DecoderEntry& found)
{
    const std::int64_t remembered = stream.getPosition();
    for (const auto& e : entries())
    {
        bool accepted = false;
        try
        {
            // A probe that throws counts as a refusal, so the formats after it still get their
            // turn.
            accepted = e.probe(stream);
        }
        catch (...)
        {
            accepted = false;
        }
        // Done before the answer is looked at: the next probe, or the decoder made from the
        // accepted entry, starts where the caller left the stream.
        stream.setPosition(remembered);
        if (accepted)
        {
            found = e;
            return true;
        }
    }
    return false;
}

bool DecoderRegistry::readFormat(const DecoderEntry& entry, IOStream& stream, StreamFormat& format)
{
    if (!entry.readFormat)
        return false;
    // Nothing clears format after a failure, so its values count only when this returns true.
    const std::int64_t remembered = stream.getPosition();
    bool read = false;
    try
    {
        read = entry.readFormat(stream, format);
    }
    catch (...)
    {
        read = false;
    }
    stream.setPosition(remembered);
    return read;
}

AudioFormatDecoder* DecoderRegistry::createFromHeader(const char* data, std::uint64_t size)
{
    for (const auto& e : entries())
    {
        if (!e.createFromHeader)
            continue;
        try
        {
            if (AudioFormatDecoder* made = e.createFromHeader(data, size))
                return made;
        }
        catch (...)
        {
        }
    }
    return nullptr;
}

AudioFormatDecoder::~AudioFormatDecoder() = default;

void AudioFormatDecoder::setJavaVM(void* vm)
{
    javaVM.store(vm);
}

void* AudioFormatDecoder::getJavaVM()
{
    return javaVM.load();
}

} // namespace QLN

QLN::EngineError QLN_CreateAudioFormatDecoder(QLN::AudioFormatDecoder** out, const char* path, int blockSize,
                                              float sampleRate)
{
    using namespace QLN;
    // Unlike the header variant below, this function writes *out only on success; after an error
    // it still holds the caller's old value.
    if (out == nullptr || path == nullptr)
        return EngineError::InvalidParameter;
    std::unique_ptr<IOStream> stream;
    const EngineError opened = catchEngineExceptions([&] { stream = openReadStream(path, {0, 0}, nullptr); });
    if (opened != EngineError::Success)
        return opened;
    if (!stream || !stream->isValid())
        return EngineError::FileOrStreamNotUsable;
    DecoderEntry entry;
    bool found = false;
    const EngineError probed =
        catchEngineExceptions([&] { found = DecoderRegistry::findDecoderFor(*stream, entry); });
    if (probed != EngineError::Success)
        return probed;
    if (!found)
        return EngineError::DecoderNotCreated;
    AudioFormatDecoder* made = nullptr;
    // The unique_ptr keeps the stream during the call, because a decoder whose construction throws
    // has not taken it over. Releasing it beforehand would leak the stream on a throw.
    const EngineError result = catchEngineExceptions(
        [&] { made = entry.createFromStream(stream.get(), true, blockSize, sampleRate); });
    if (result != EngineError::Success)
        return result; // the stream is destroyed here, once
    if (made == nullptr)
        return EngineError::DecoderNotCreated;
    stream.release(); // the decoder owns it now
    *out = made;
    return EngineError::Success;
}

QLN::EngineError QLN_CreateAudioFormatDecoderFromHeader(QLN::AudioFormatDecoder** out, const void* header,
                                                        std::uint64_t size)
{
    using namespace QLN;
    if (out == nullptr)
        return EngineError::InvalidParameter;
    *out = nullptr;
    // A null header is passed on with size 0, whatever size says. The registry already absorbs
    // exceptions from the entries; this catch covers the rest, such as a failure while the list is
    // first built.
    try
    {
        *out =
            DecoderRegistry::createFromHeader(static_cast<const char*>(header), header != nullptr ? size : 0);
    }
    catch (...)
    {
        *out = nullptr;
    }
    return *out != nullptr ? EngineError::Success : EngineError::NotSupported;
}
