/*
 * Checks the asset manager from a single thread: which loads share an asset, what each mode
 * stores, how failures are reported and what a handle means after an unload. Most tests write
 * small files into a scratch folder, load them through a shared helper and read the result back
 * through a stream, comparing it byte for byte. Decoded assets are also checked field by field and
 * against samples exported by sox, which has to be installed for the WAV tests. Handles carry an
 * index and a generation, and the unload test relies on the generation to tell an old handle from
 * a new one in the same slot.
 */
#include "TestFormat.h"
#include "assets/AudioAssetManagerImpl.h"
#include "decoders/DecoderRegistry.h"
#include "decoders/TestFiles.h"
#include "engine/AudioEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace QLN;
using namespace QLN::test;

namespace
{

class AssetManagerTest : public testing::Test
{
  protected:
    // Runs once before the first test of the suite; the mode 2 loads of .tst files depend on this
    // format being registered.
    static void SetUpTestSuite() { registerTestFormat(); }

    void SetUp() override
    {
        // The values repeat every 251 bytes, so byte 100 is 100 and byte 251 is 0 again. Windows
        // at nearby offsets therefore differ in content.
        for (int i = 0; i < 1000; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i % 251));
        writeFile(path("bytes.bin"), bytes);
        writeFile(path("empty.bin"), {});
        // Two channels at 48 kHz with 96,000 frames, which is two seconds. The last argument is
        // the length the header declares, and here it matches the real one.
        writeFile(path("tone.tst"), makeTestFormat(2, 48000.0f, 96000, 96000));
    }

    std::string path(const char* name) const { return scratch.path(name); }

    /** Loads and expects the code; returns the handle. */
    AssetHandle load(const std::string& file, AssetDescriptor window, int mode,
                     EngineError expected = EngineError::Success)
    {
        // Uses EXPECT, not ASSERT, because a function that returns a value cannot use the fatal
        // form. After a failed load the caller still gets a handle.
        AssetHandle handle;
        EXPECT_EQ(manager.loadAudio(&handle, file.c_str(), window, mode), expected)
            << file << " mode " << mode;
        return handle;
    }

    /** Every byte of a stream over the asset. */
    std::vector<std::uint8_t> readAll(const AssetHandle& handle)
    {
        // The caller owns the stream that createStream returns, hence the unique_ptr.
        std::unique_ptr<IOStream> stream(manager.createStream(handle));
        EXPECT_NE(stream, nullptr);
        if (!stream)
            return {};
        std::vector<std::uint8_t> out(static_cast<std::size_t>(stream->getLength()));
        std::uint64_t got = 0;
        // A read may deliver less than was asked for, so the loop continues until the buffer is
        // full or a read gives nothing.
        while (got < out.size())
        {
            const std::uint64_t n = stream->read(out.data() + got, out.size() - got);
            if (n == 0)
                break;
            got += n;
        }
        // Cut to what really arrived, so a stream that ends early shows up as a wrong size and not
        // as trailing zeros.
        out.resize(static_cast<std::size_t>(got));
        return out;
    }

    // Members are destroyed in reverse order, so the manager goes before the folder object its
    // files live in.
    ScratchFolder scratch;
    std::vector<std::uint8_t> bytes;
    AudioAssetManagerImpl manager;
};

// Google Test allows one stderr capture at a time, so the body must not start another.
std::string captureStderr(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(AssetManagerTest, TheSamePathWindowAndModeShareOneAsset)
{
    struct Case
    {
        const char* what;
        AssetDescriptor first;
        int firstMode;
        AssetDescriptor second;
        int secondMode;
        bool shared;
    };
    const Case cases[] = {
        {"same window, mode 0", {100, 50}, 0, {100, 50}, 0, true},
        {"same window, mode 1 at 0", {0, 0}, 1, {0, 0}, 1, true},
        {"another mode", {0, 0}, 0, {0, 0}, 1, false},
        {"another offset", {0, 10}, 0, {10, 10}, 0, false},
        {"another length", {0, 10}, 0, {0, 20}, 0, false},
        // A memory asset keeps offset 0, so a request at offset 100 never finds it again.
        {"mode 1 at offset 100", {100, 0}, 1, {100, 0}, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new manager for each case starts with no slots used, so the count afterwards is 1 when
        // the asset was shared and 2 when it was not.
        AudioAssetManagerImpl fresh;
        AssetHandle a, b;
        ASSERT_EQ(fresh.loadAudio(&a, path("bytes.bin").c_str(), c.first, c.firstMode), EngineError::Success);
        ASSERT_EQ(fresh.loadAudio(&b, path("bytes.bin").c_str(), c.second, c.secondMode),
                  EngineError::Success);
        EXPECT_EQ(a == b, c.shared);
        EXPECT_EQ(fresh.countUsedSlots(), c.shared ? 1u : 2u);
    }
}

TEST_F(AssetManagerTest, EachModeReadsTheWindowsBytes)
{
    // Offset 100 with length 50 is the half-open range 100 to 150, the same window that is loaded
    // below.
    const std::vector<std::uint8_t> window(bytes.begin() + 100, bytes.begin() + 150);
    for (int mode : {0, 1, 7}) // any mode number but 0 and 2 keeps the bytes in memory
    {
        SCOPED_TRACE(mode);
        const AssetHandle handle = load(path("bytes.bin"), {100, 50}, mode);
        EXPECT_EQ(manager.getMode(handle), mode);
        EXPECT_STREQ(manager.getFormat(handle), "unknown");
        EXPECT_EQ(readAll(handle), window);
    }
    // A window of {0, 0} reaches to the end of the file, so all 1,000 bytes come back.
    EXPECT_EQ(readAll(load(path("bytes.bin"), {0, 0}, 1)), bytes);
}

TEST_F(AssetManagerTest, RefusedLoadsGiveTheirCodeAndMessage)
{
    struct Case
    {
        const char* file;
        AssetDescriptor window;
        int mode;
        EngineError code;
        const char* message;
    };
    // The third case asks for only 1,000 bytes of a larger file, and decoding needs the whole
    // file. The fourth offers the whole file, but in a format no decoder recognises.
    const Case cases[] = {
        {"missing.bin", {0, 0}, 0, EngineError::FileOrStreamNotUsable, ""},
        {"empty.bin",
         {0, 0},
         1,
         EngineError::InvalidParameter,
         "AudioAssetManagerImpl::loadAudio: requested size invalid\n"},
        {"tone.tst",
         {0, 1000},
         2,
         EngineError::NotSupported,
         "AudioAssetManagerImpl::loadAudio: file not fully read, not able to decode\n"},
        {"bytes.bin",
         {0, 0},
         2,
         EngineError::DecoderNotCreated,
         "AudioAssetManagerImpl::loadAudio: can't find corresponding decoder\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // Starts with a value other than the invalid handle, so the check below proves that a
        // failed load resets it.
        AssetHandle handle{1, 1};
        const std::string said = captureStderr(
            [&] { EXPECT_EQ(manager.loadAudio(&handle, path(c.file).c_str(), c.window, c.mode), c.code); });
        EXPECT_EQ(said, c.message);
        EXPECT_EQ(handle, AssetHandle{});
    }
    // No refused load may leave a slot occupied, even when it failed after the file had been
    // opened.
    EXPECT_EQ(manager.countUsedSlots(), 0u);
    EXPECT_EQ(manager.loadAudio(nullptr, path("bytes.bin").c_str(), {}, 0), EngineError::InvalidParameter);
    AssetHandle handle;
    EXPECT_EQ(manager.loadAudio(&handle, nullptr, {}, 0), EngineError::FileOrStreamNotUsable);
}

TEST_F(AssetManagerTest, DecodedAssetIsAPcmBlobOfTheSamples)
{
    const AssetHandle handle = load(path("tone.tst"), {0, 0}, 2);
    EXPECT_EQ(manager.getMode(handle), 2);
    EXPECT_STREQ(manager.getFormat(handle), "tst");
    const std::vector<std::uint8_t> blob = readAll(handle);
    // 2 s of 48 kHz stereo: 32 + 4 x 192,000 bytes.
    ASSERT_EQ(blob.size(), 768032u);
    // Four bytes are compared, so the zero after the letters counts as part of the tag.
    EXPECT_EQ(std::memcmp(blob.data(), "pcm\0", 4), 0);
    std::int32_t format, layout;
    std::uint64_t channels, frames;
    float rate;
    // The header fields sit at offsets 4, 8, 16, 24 and 28, and the samples start at 32. Copying
    // them out with memcpy avoids reading the byte buffer through pointers of another type.
    std::memcpy(&format, blob.data() + 4, 4);
    std::memcpy(&channels, blob.data() + 8, 8);
    std::memcpy(&frames, blob.data() + 16, 8);
    std::memcpy(&layout, blob.data() + 24, 4);
    std::memcpy(&rate, blob.data() + 28, 4);
    EXPECT_EQ(format, 0);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(frames, 96000u);
    EXPECT_EQ(layout, 28);
    EXPECT_EQ(rate, 48000.0f);
    // The step is odd, so the checks alternate between the two interleaved channels: sample 0 is
    // left, 997 is right. Sample 997 sits at byte 32 + 3,988 = 4,020.
    for (std::uint64_t i = 0; i < 192000; i += 997)
    {
        float v;
        std::memcpy(&v, blob.data() + 32 + 4 * i, 4);
        ASSERT_EQ(v, sampleValue(i)) << i;
    }
}

TEST_F(AssetManagerTest, ADecodeThatNeverReachesItsDeclaredEndStopsWithWhatItGot)
{
    struct Case
    {
        const char* name;
        // The frames really present and the number the header declares, where 0 stands for an
        // unknown length.
        std::uint64_t frames, declared;
    };
    // A header that claims a billion frames (and 8 GB of blob), and one whose length is not known.
    const Case cases[] = {{"truncated.tst", 1000, 1000000000}, {"unknown.tst", 500, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeFile(path(c.name), makeTestFormat(1, 22050.0f, c.frames, c.declared));
        const std::vector<std::uint8_t> blob = readAll(load(path(c.name), {0, 0}, 2));
        // The size follows the frames really decoded: 32 + 4 x 1,000 = 4,032 bytes for the first
        // case and 2,032 for the second.
        ASSERT_EQ(blob.size(), 32 + 4 * c.frames);
        std::uint64_t frames;
        std::memcpy(&frames, blob.data() + 16, 8);
        // The blob's own header must hold the decoded count too, or a reader would trust the
        // declared billion and run past the samples.
        EXPECT_EQ(frames, c.frames);
    }
}

TEST_F(AssetManagerTest, TheHundredAndFirstAssetGrowsTheTable)
{
    EXPECT_EQ(manager.getCapacity(), 100u);
    AssetHandle last;
    // The bound is inclusive, so this makes 101 assets. Each has its own offset and none are
    // shared.
    for (std::uint64_t i = 0; i <= 100; ++i)
        last = load(path("bytes.bin"), {i, 1}, 0);
    EXPECT_EQ(last.index, 100u);
    // A slot's first asset has generation 1, which leaves generation 0 to the invalid handle.
    EXPECT_EQ(last.generation, 1u);
    EXPECT_EQ(manager.getCapacity(), 200u);
    EXPECT_EQ(manager.getMode(last), 0);
    // The asset in the added block must read from its own window: offset 100, one byte.
    EXPECT_EQ(readAll(last), std::vector<std::uint8_t>{bytes[100]});
}

TEST_F(AssetManagerTest, UnloadedHandlesAreRefused)
{
    AssetHandle handle = load(path("bytes.bin"), {0, 0}, 1);
    const AssetHandle copy = handle;
    // Made while the asset is still loaded, to show later that an existing stream does not keep it
    // alive between reads.
    std::unique_ptr<IOStream> stream(manager.createStream(copy));
    ASSERT_NE(stream, nullptr);

    EXPECT_TRUE(manager.unloadAudio(handle));
    EXPECT_EQ(handle, AssetHandle{}); // the caller's variable now holds the invalid handle
    EXPECT_FALSE(manager.unloadAudio(handle));
    // A separate variable, because copy is const and still needed below, while unloadAudio takes a
    // handle it can overwrite.
    AssetHandle again = copy;
    EXPECT_FALSE(manager.unloadAudio(again));

    // A stale handle gives mode 3 and a message. The invalid handle further down gives the same
    // answers silently, so callers may query an empty handle without noise.
    EXPECT_EQ(captureStderr([&] { EXPECT_EQ(manager.getMode(copy), 3); }),
              "invalid mem handle in AudioAssetManagerImpl::getMode\n");
    EXPECT_EQ(captureStderr([&] { EXPECT_STREQ(manager.getFormat(copy), ""); }),
              "invalid mem handle in AudioAssetManagerImpl::getFormat\n");
    EXPECT_EQ(captureStderr([&] { EXPECT_EQ(manager.getMode(handle), 3); }),
              ""); // the invalid handle: silent
    EXPECT_EQ(captureStderr([&] { EXPECT_STREQ(manager.getFormat(handle), ""); }), "");
    EXPECT_EQ(manager.createStream(copy), nullptr);
    EXPECT_EQ(manager.createStream(handle), nullptr);
    // The table has 100 slots here, so index 5000 must be turned away before any slot is looked
    // up.
    EXPECT_EQ(manager.createStream(AssetHandle{5000, 1}), nullptr); // beyond the table

    // The stream made before fails every operation: 0 bytes, at its end, no position.
    std::uint8_t buffer[16];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(stream->isEof());
    EXPECT_EQ(stream->getPosition(), -1);
    EXPECT_EQ(stream->getLength(), 0u);
    EXPECT_FALSE(stream->isValid());
    EXPECT_FALSE(stream->setPosition(0));
    EXPECT_EQ(stream->write(buffer, 1), 0u);

    // The slot is free again: the next asset takes it with a new generation, and the old handle stays
    // refused.
    EXPECT_EQ(manager.countUsedSlots(), 0u);
    const AssetHandle next = load(path("tone.tst"), {0, 0}, 0);
    EXPECT_EQ(next.index, copy.index);
    // The index is the same as before, so only the higher generation keeps the old handle from
    // reaching the new asset.
    EXPECT_EQ(next.generation, copy.generation + 1);
    EXPECT_EQ(captureStderr([&] { EXPECT_EQ(manager.getMode(copy), 3); }),
              "invalid mem handle in AudioAssetManagerImpl::getMode\n");
    EXPECT_EQ(manager.getMode(next), 0);
}

TEST_F(AssetManagerTest, AStreamedAssetWhoseFileWentAwayStillGivesAnInvalidStream)
{
    const AssetHandle handle = load(path("bytes.bin"), {0, 0}, 0);
    // In mode 0 the bytes stay on disk and the file is opened again for each stream, so removing
    // it affects streams made later.
    std::remove(path("bytes.bin").c_str());
    std::unique_ptr<IOStream> stream(manager.createStream(handle));
    // The handle itself is still good, so the result is a stream that reports itself invalid. Null
    // is kept for handles that are refused.
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->isValid());
}

TEST_F(AssetManagerTest, ATwoSecondStereoWavDecodesToABlobThePcmDecoderReadsBack)
{
    // sox writes the file and, independently, its samples as floats (16-bit values / 32768).
    const std::string wav = path("tone.wav"), raw = path("tone.f32");
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 16 '" + wav + "' synth 2 sine 440 sine 660 gain -3"));
    // The second sox run exports the samples without using the engine's own WAV decoder, so the
    // comparison below has an independent reference.
    ASSERT_TRUE(run("sox '" + wav + "' -t f32 '" + raw + "'"));
    const std::vector<float> expected = readFloats(raw);
    // 2 seconds x 48,000 frames x 2 channels.
    ASSERT_EQ(expected.size(), 192000u);

    const AssetHandle handle = load(wav, {0, 0}, 2);
    EXPECT_EQ(manager.getMode(handle), 2);
    EXPECT_STREQ(manager.getFormat(handle), "wave");
    std::unique_ptr<IOStream> stream(manager.createStream(handle));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->getLength(), 768032u); // 32 + 4 x 192,000

    DecoderEntry entry;
    // The blob is recognised from its content like any other stream, so a decoded asset can be
    // played through the ordinary decoder lookup.
    ASSERT_TRUE(findDecoderFor(*stream, entry));
    EXPECT_EQ(entry.name, "pcm");
    // The stream stays owned by the test and is declared before the decoder, so it outlives the
    // decoder that reads from it.
    std::unique_ptr<AudioFormatDecoder> decoder(entry.createFromStream(stream.get(), false, 1024, 48000.0f));
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(decoder->getNativeSampleRate(), 48000.0f);
    EXPECT_EQ(decoder->getNumChannels(), 2);
    EXPECT_EQ(decoder->getNumFrames(), 96000u);
    std::vector<float> decoded;
    std::vector<float> block(2048);
    // 192,000 samples in blocks of 2,048 take 94 rounds. The limit of 1,000 keeps a decoder that
    // never reports its end from hanging the test; the size check then fails instead.
    for (int guard = 0; guard < 1000 && !decoder->isEndOfStream(); ++guard)
    {
        const auto n = decoder->decode(block.data(), static_cast<int>(block.size()));
        // The result counts single samples, not frames, and a short last block adds only what was
        // decoded.
        decoded.insert(decoded.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    }
    ASSERT_EQ(decoded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_FLOAT_EQ(decoded[i], expected[i]) << i;
    decoder.reset();
    // The same file streamed from disk (mode 0) is recognised by its own format.
    EXPECT_STREQ(manager.getFormat(load(wav, {0, 0}, 0)), "wave");
}

TEST_F(AssetManagerTest, ATruncatedWavDecodesWhatItHolds)
{
    // A data chunk that claims 10 s while the file holds 0.5 s (the file was cut short).
    const std::string wav = path("cut.wav");
    ASSERT_TRUE(run("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth 10 sine 440"));
    // This local hides the fixture's member of the same name.
    std::vector<std::uint8_t> bytes = readFile(wav);
    ASSERT_GT(bytes.size(), 44u + 48000u);
    // Removes 2 x 48,000 x 19 / 2 = 912,000 bytes, which is 9.5 seconds of 16-bit mono. 48,000
    // bytes of samples remain, or 24,000 frames.
    bytes.resize(bytes.size() - 2 * 48000 * 19 / 2); // keep the header and the first half second
    writeFile(wav, bytes);
    const std::vector<std::uint8_t> blob = readAll(load(wav, {0, 0}, 2));
    // The frame count is read from offset 16 next, so the header must be complete first.
    ASSERT_GE(blob.size(), 32u);
    std::uint64_t frames = 0;
    std::memcpy(&frames, blob.data() + 16, 8);
    EXPECT_EQ(blob.size(), 32 + 4 * frames);
    // The upper bound is exact, as the file holds no more than 24,000 frames. The lower one leaves
    // room for a decoder that drops an incomplete last block.
    EXPECT_GT(frames, 20000u);
    EXPECT_LE(frames, 24000u);
}

TEST(AudioAssetManager, TheFactoryAndTheEngineHandOutManagers)
{
    EXPECT_EQ(QLN_CreateAudioAssetManager(nullptr), EngineError::InvalidParameter);
    AudioAssetManager* made = nullptr;
    ASSERT_EQ(QLN_CreateAudioAssetManager(&made), EngineError::Success);
    // Frees the manager after the loop, when both engines are gone. An engine that was given this
    // manager must not free it as well, or it would be deleted twice.
    std::unique_ptr<AudioAssetManager> owner(made);
    EXPECT_NE(dynamic_cast<AudioAssetManagerImpl*>(made), nullptr);

    AudioEngineSettings s;
    s.deviceType = 2;
    s.renderMode = 2;
    // The first pass gives the engine no manager, so it has to supply its own; the second gives it
    // the one made above.
    for (AudioAssetManager* given : {static_cast<AudioAssetManager*>(nullptr), made})
    {
        s.assetManager = given;
        AudioEngine* engine = nullptr;
        testing::internal::CaptureStderr();
        ASSERT_EQ(QLN_CreateAudioEngine(&engine, &s), EngineError::Success);
        if (given != nullptr)
            EXPECT_EQ(engine->getAudioAssetManager(), given);
        else
            EXPECT_NE(engine->getAudioAssetManager(), nullptr); // its own, freed with it
        // A real call shows that the manager works, and it answers 3 for the invalid handle in
        // both passes.
        EXPECT_EQ(engine->getAudioAssetManager()->getMode(AssetHandle{}), 3);
        QLN_DestroyAudioEngine(&engine);
        testing::internal::GetCapturedStderr();
    }
}
