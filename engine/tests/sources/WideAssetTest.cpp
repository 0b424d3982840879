// Assets with more channels than a source plays are refused from what their headers say, before any
// decoder is made and sized for them.

#include "AudioObjectTestSupport.h"
#include "SpatDecoderFileImpl.h"
#include "TestAssetDecoder.h"
#include "decoders/TestFiles.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace QLN;

namespace
{

/** The most memory this process has held so far, in bytes. */
std::int64_t peakResidentBytes()
{
    rusage usage{};
    // RUSAGE_SELF counts this process alone, so what sox uses as a child process stays out of the
    // figure.
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, hence the factor 1024. The value is a high-water mark
    // that never falls, so the difference of two calls is only the growth beyond the earlier peak.
    return static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
}

// Gives each test a fresh engine with one audio object and one spat decoder file, both closed, so
// that the same asset can be offered to the two kinds of source.
class WideAssets : public testing::Test
{
  protected:
    void SetUp() override
    {
        sourcetest::registerTestAssetFormats();
        AudioEngineSettings s = objecttest::objectSettings(1);
        engine = sourcetest::makeEngine(s);
        AudioObject* o = nullptr;
        SpatDecoderFile* f = nullptr;
        ASSERT_EQ(engine->createAudioObject(&o, 1), EngineError::Success);
        ASSERT_EQ(engine->createSpatDecoderFile(&f, 1), EngineError::Success);
        object = o;
        file = f;
    }
    void TearDown() override
    {
        // Both go back to the engine that created them while it still exists; the engine itself is
        // destroyed later, with the fixture.
        engine->destroyAudioObject(object);
        engine->destroySpatDecoderFile(file);
    }

    std::unique_ptr<AudioEngineImpl> engine;
    AudioObject* object = nullptr;
    SpatDecoderFile* file = nullptr;
};

} // namespace

TEST_F(WideAssets, TwoHundredFiftySixChannelsAt256TimesTheRateAreRefusedWithoutTheirBuffers)
{
    // A WAV from sox and a 2 KB "pcm" blob, 256 channels at 12.288 MHz: a decoder made for either would
    // first size its buffers for 524,288 native frames of 256 channels per block.
    test::ScratchFolder folder;
    const std::string wav = folder.path("wide.wav"), blob = folder.path("wide.pcm");
    ASSERT_TRUE(test::run("sox -D -n -r 12288000 -c 256 -b 16 -e signed-integer -t wavpcm '" + wav +
                          "' synth 1 sine 440 trim 0 4s"));
    std::vector<std::uint8_t> b;
    test::putText(b, "pcm");
    b.push_back(0);
    test::put32(b, 4);
    test::put64(b, 256);
    test::put64(b, 4);
    test::put32(b, 29);
    test::put32(b, 0x4B3B8000u); // 12288000.0f
    // The fields above fill 4 + 4 + 8 + 8 + 4 + 4 = 32 bytes, so this appends 2,048 zero bytes as
    // the body.
    b.resize(32 + 4 * 256 * 2, 0);
    test::writeFile(blob, b);

    // Read after the inputs are built, so that their own memory is already in the baseline.
    const std::int64_t before = peakResidentBytes();
    for (const std::string& path : {wav, blob})
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(object->open(path.c_str()), EngineError::TooManyChannels);
        EXPECT_EQ(file->open(path.c_str(), 0), EngineError::TooManyChannels); // ten channels asked
        EXPECT_EQ(file->open(path.c_str(), 29), EngineError::ChannelLayoutNotResolved);
        EXPECT_FALSE(object->isOpen());
        EXPECT_FALSE(file->isOpen());
    }
    // The limit is 64 MiB. One block of 524,288 x 256 = 134,217,728 samples would take 128 MiB
    // even at one byte each, so a single such buffer, once touched, breaks it.
    EXPECT_LT(peakResidentBytes() - before, std::int64_t{64} << 20);
}

TEST_F(WideAssets, TheHeaderDecidesBeforeADecoderIsMade)
{
    using sourcetest::assetBytes;
    using sourcetest::AssetHeader;
    struct Case
    {
        const char* what;
        std::uint32_t channels;
        ChannelLayout reported, asked; // asked: for the file
        EngineError object, file;
    };
    // The last row shows that the file also answers TooManyChannels to a stereo asset when layout
    // 0 is asked, while the object opens it.
    const Case cases[] = {
        {"ten channels", 10, 0, 0, EngineError::TooManyChannels, EngineError::Success},
        {"ten channels for eight", 10, 0, 1, EngineError::TooManyChannels, EngineError::TooManyChannels},
        {"three channels, layout unknown", 3, 29, 29, EngineError::TooManyChannels,
         EngineError::ChannelLayoutNotResolved},
        {"stereo", 2, 28, 0, EngineError::Success, EngineError::TooManyChannels},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AssetHeader h;
        h.frames = 4800;
        h.channels = c.channels;
        h.layout = c.reported;
        const std::vector<char> bytes = assetBytes(h);

        // The counter runs on across rows and tests, so only differences from a fresh reading are
        // compared.
        int made = sourcetest::assetDecodersMade().load();
        EXPECT_EQ(object->open(new MemStream(bytes.data(), 0, bytes.size()), true), c.object);
        EXPECT_EQ(sourcetest::assetDecodersMade().load() - made, c.object == EngineError::Success ? 1 : 0);

        // Read again because a successful open of the object has just added one.
        made = sourcetest::assetDecodersMade().load();
        // Two streams over the same bytes, each with its own read position; an accepted open makes
        // one decoder for each, a refused one none at all.
        IOStream* streams[2] = {new MemStream(bytes.data(), 0, bytes.size()),
                                new MemStream(bytes.data(), 0, bytes.size())};
        EXPECT_EQ(file->open(streams, true, c.asked), c.file);
        EXPECT_EQ(sourcetest::assetDecodersMade().load() - made, c.file == EngineError::Success ? 2 : 0);
        object->close();
        file->close();
    }
}
