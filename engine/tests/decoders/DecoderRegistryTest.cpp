/*
 * Exercises the decoder registry and the factory functions built on it, using made-up formats
 * registered beside those already there. A fake entry pairs a name with a probe; the tests count
 * and look up entries directly, or let a lookup or factory call run the probes on a stream or file
 * and then the creator. The registry is static state, so a guard object takes the added names out
 * again at scope exit. Tests that open files compare descriptor counts to notice a stream left
 * open.
 */
#include "decoders/DecoderRegistry.h"
#include "TestFiles.h"
#include "engine/EngineExceptions.h"
#include "streams/MemStream.h"

#include <gtest/gtest.h>

#include <vector>

using namespace QLN;
using namespace QLN::test;

namespace
{

// The null creator is enough for tests that stop at probing; a test that goes on to creation
// replaces it. An empty name or an empty function gives the incomplete entry that add must refuse.
DecoderEntry entryNamed(const std::string& name, std::function<bool(IOStream&)> probe)
{
    DecoderEntry e;
    e.name = name;
    e.probe = std::move(probe);
    e.createFromStream = [](IOStream*, bool, int, float) -> AudioFormatDecoder* { return nullptr; };
    return e;
}

/** Removes the test's own entries however the test ends. */
struct TestEntries
{
    // Listed before the entries are added, so an ASSERT that returns early still cleans up. A name
    // may already be gone when the destructor runs.
    std::vector<std::string> names;
    ~TestEntries()
    {
        for (const auto& n : names)
            DecoderRegistry::removeByName(n);
    }
};

} // namespace

TEST(DecoderRegistry, AddKeepsTheFirstRegistrationAndRefusesIncompleteEntries)
{
    TestEntries cleanup{{"test-format"}};
    const auto before = DecoderRegistry::count();
    DecoderRegistry::add(entryNamed("", [](IOStream&) { return true; }));
    DecoderRegistry::add(entryNamed("test-format", {}));
    EXPECT_EQ(DecoderRegistry::count(), before);

    // The probes answer differently so that the lookup below can tell which registration it got.
    DecoderRegistry::add(entryNamed("test-format", [](IOStream&) { return false; }));
    DecoderRegistry::add(entryNamed("test-format", [](IOStream&) { return true; }));
    EXPECT_EQ(DecoderRegistry::count(), before + 1);
    DecoderEntry found;
    // Only the name is set for the lookup; the probe used below is filled in by findByName.
    found.name = "test-format";
    ASSERT_TRUE(DecoderRegistry::findByName(found));
    MemStream s("x", 0, 1);
    EXPECT_FALSE(found.probe(s)); // the first one stayed

    DecoderRegistry::removeByName("test-format");
    EXPECT_EQ(DecoderRegistry::count(), before);
    EXPECT_FALSE(DecoderRegistry::findByName(found));
}

TEST(DecoderRegistry, EveryProbeStartsWhereTheStreamWas)
{
    TestEntries cleanup{{"test-skip", "test-take"}};
    std::vector<std::int64_t> seen;
    // Reads five bytes and refuses. Without a rewind the next probe would start at 8 instead of 3.
    DecoderRegistry::add(entryNamed("test-skip",
                                    [&](IOStream& s)
                                    {
                                        seen.push_back(s.getPosition());
                                        char b[5];
                                        s.read(b, 5);
                                        return false;
                                    }));
    // Accepts after reading two bytes, so the last check also covers the rewind after a match,
    // from 5 to 3.
    DecoderRegistry::add(entryNamed("test-take",
                                    [&](IOStream& s)
                                    {
                                        seen.push_back(s.getPosition());
                                        char b[2];
                                        s.read(b, 2);
                                        return true;
                                    }));
    const char text[] = "no known format here, only text";
    MemStream stream(text, 0, sizeof text);
    ASSERT_TRUE(stream.setPosition(3));
    DecoderEntry found;
    ASSERT_TRUE(DecoderRegistry::findDecoderFor(stream, found));
    EXPECT_EQ(found.name, "test-take");
    // Two values show that the refusing probe ran before the accepting one.
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 3}));
    EXPECT_EQ(stream.getPosition(), 3);
}

TEST(DecoderRegistry, CreateFromPathReportsMissingAndUnknownFilesAndClosesThem)
{
    ScratchFolder folder;
    writeFile(folder.path("text.txt"), std::vector<std::uint8_t>(200, 'a'));
    const int descriptors = openDescriptorCount();
    // A marker that is never dereferenced; it reveals whether a failed call writes to the out
    // parameter.
    AudioFormatDecoder* out = reinterpret_cast<AudioFormatDecoder*>(0x1);
    EXPECT_EQ(QLN_CreateAudioFormatDecoder(&out, folder.path("missing.wav").c_str(), 1024, 48000.0f),
              EngineError::FileOrStreamNotUsable);
    EXPECT_EQ(QLN_CreateAudioFormatDecoder(&out, folder.path("text.txt").c_str(), 1024, 48000.0f),
              EngineError::DecoderNotCreated);
    EXPECT_EQ(out, reinterpret_cast<AudioFormatDecoder*>(0x1)); // left unchanged
    EXPECT_EQ(openDescriptorCount(), descriptors);
    EXPECT_EQ(QLN_CreateAudioFormatDecoder(nullptr, folder.path("text.txt").c_str(), 1024, 48000.0f),
              EngineError::InvalidParameter);
}

TEST(DecoderRegistry, ACreatorsFailureIsMappedAndTheStreamClosedOnce)
{
    TestEntries cleanup{{"test-failing"}};
    // Captured by reference, so each turn of the loop changes what the one registered creator
    // throws.
    EngineError thrown = EngineError::Success;
    DecoderEntry e = entryNamed("test-failing",
                                [](IOStream& s)
                                {
                                    char b[8] = {};
                                    return s.read(b, 8) == 8 && std::string(b, 8) == "OMBRATST";
                                });
    // The creator throws without closing the stream it was handed, so the unchanged descriptor
    // count shows that its caller did.
    e.createFromStream = [&](IOStream* s, bool own, int, float) -> AudioFormatDecoder*
    {
        EXPECT_TRUE(own);
        EXPECT_TRUE(s->isValid());
        // FileException must come back as OtherFailure and std::bad_alloc as OutOfMemory, while
        // EngineErrorException carries its own code through.
        if (thrown == EngineError::OtherFailure)
            throw FileException(__LINE__, "test");
        if (thrown == EngineError::OutOfMemory)
            throw std::bad_alloc();
        throw EngineErrorException(thrown, __LINE__, "test");
    };
    DecoderRegistry::add(e);
    ScratchFolder folder;
    std::vector<std::uint8_t> bytes;
    putText(bytes, "OMBRATST and more");
    writeFile(folder.path("x.bin"), bytes);
    const int descriptors = openDescriptorCount();
    for (EngineError code :
         {EngineError::OtherFailure, EngineError::OutOfMemory, EngineError::ChannelLayoutNotResolved})
    {
        thrown = code;
        AudioFormatDecoder* out = nullptr;
        EXPECT_EQ(QLN_CreateAudioFormatDecoder(&out, folder.path("x.bin").c_str(), 256, 0.0f), code);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

TEST(DecoderRegistry, HeaderFactoryGivesNotSupportedWhenNoFormatAccepts)
{
    const std::uint8_t zeros[10] = {};
    AudioFormatDecoder* out = reinterpret_cast<AudioFormatDecoder*>(0x1);
    EXPECT_EQ(QLN_CreateAudioFormatDecoderFromHeader(&out, zeros, sizeof zeros), EngineError::NotSupported);
    // Unlike the path factory, this one sets the out pointer to null on failure.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(QLN_CreateAudioFormatDecoderFromHeader(&out, nullptr, 100), EngineError::NotSupported);
}

TEST(DecoderRegistry, JavaVmPointerIsKept)
{
    EXPECT_EQ(AudioFormatDecoder::getJavaVM(), nullptr);
    int vm = 0;
    AudioFormatDecoder::setJavaVM(&vm);
    EXPECT_EQ(AudioFormatDecoder::getJavaVM(), &vm);
    // The pointer is static and vm is a local, so it must not stay registered after the test.
    AudioFormatDecoder::setJavaVM(nullptr);
}
