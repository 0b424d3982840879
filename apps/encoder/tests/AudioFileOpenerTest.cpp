// The encoder's input files: WAV through JUCE, .qln through the playback engine's reader, Pro Tools files.
#include "AudioFileOpener.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace QLN::EncoderApp;
using namespace EncoderTest;

namespace
{
// Opens the same audio as .qln and as WAV and uses the WAV as the reference. Each channel carries
// its own frequency, from 300 to 1200 Hz, so swapped or repeated channels would show.
TEST(AudioFileOpener, QlnFilesReadAsTheirTenChannels)
{
    TempFolder folder;
    const std::string dir = folder.folder.getFullPathName().toStdString();
    // A .qln file made without this code: sox writes the PCM, wavpack compresses it, the header goes in
    // front.
    ASSERT_TRUE(
        shell("cd '" + dir +
              "' && sox -n -r 44100 -b 16 -c 10 mix.wav synth 0.5 sine 300 sine 400 sine 500 "
              "sine 600 sine 700 sine 800 sine 900 sine 1000 sine 1100 sine 1200 gain -6 && "
              "wavpack -q -y mix.wav -o mix.wv && printf 'qlwp\\012\\000\\010\\000\\002\\000' > mix.qln && "
              "head -c 32 /dev/zero >> mix.qln && cat mix.wv >> mix.qln"));
    AudioFileOpener opener;
    std::unique_ptr<juce::AudioFormatReader> qln(opener.open(folder.file("mix.qln")));
    std::unique_ptr<juce::AudioFormatReader> wav(opener.open(folder.file("mix.wav")));
    ASSERT_NE(qln, nullptr);
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(qln->numChannels, 10u);
    EXPECT_EQ(qln->sampleRate, 44100.0);
    // Half a second at 44100 Hz is 22050 samples.
    EXPECT_EQ(qln->lengthInSamples, 22050);
    juce::AudioBuffer<float> a(10, 3000), b(10, 3000);
    for (const juce::int64 start : {0LL, 10000LL, 20000LL, 5000LL}) // the last one seeks backwards
    {
        qln->read(&a, 0, 3000, start, true, true);
        wav->read(&b, 0, 3000, start, true, true);
        // One 16-bit step is 1 / 32768, about 3e-5, so a tolerance of 1e-6 lets no sample be off
        // by even one step.
        for (int c = 0; c < 10; ++c)
            for (int i = 0; i < 3000; ++i)
                ASSERT_NEAR(a.getSample(c, i), b.getSample(c, i), 1e-6) << start << " " << c << " " << i;
    }
    // Past the end: silence.
    qln->read(&a, 0, 3000, 20000, true, true);
    // Index 2049 is sample 20000 + 2049 = 22049, the last of the file, and 2050 is the first
    // beyond it. The buffer still held audio from the read at 5000, so the zeros show that the
    // reader clears the rest.
    EXPECT_NE(a.getSample(0, 2049), 0.0f);
    EXPECT_EQ(a.getSample(0, 2050), 0.0f);
    EXPECT_EQ(a.getSample(9, 2999), 0.0f);
    // A WavPack file without the header is no .qln file.
    folder.file("mix.wv").moveFileTo(folder.file("plain.qln"));
    EXPECT_EQ(opener.open(folder.file("plain.qln")), nullptr);
}

// Only the exact originator text may set the flag; the two other cases differ in letter case and
// by an added suffix.
TEST(AudioFileOpener, ProToolsOriginatorExactly)
{
    TempFolder folder;
    for (const auto& [originator, expected] :
         {std::pair{"Pro Tools", true}, {"pro tools", false}, {"Pro Tools 2", false}})
    {
        const juce::File file = folder.file("f.wav");
        file.deleteFile();
        juce::WavAudioFormat wav;
        juce::StringPairArray bext;
        bext.set(juce::WavAudioFormat::bwavOriginator, originator);
        {
            // The writer lives in its own scope because the WAV is complete only once it is
            // destroyed, and the opener must see the finished file.
            std::unique_ptr<juce::AudioFormatWriter> writer(
                wav.createWriterFor(file.createOutputStream().release(), 48000, 2, 24, bext, 0));
            juce::AudioBuffer<float> block(2, 10);
            block.clear();
            writer->writeFromAudioSampleBuffer(block, 0, 10);
        }
        AudioFileOpener opener;
        // Starting from the opposite value proves that open sets the flag in both directions.
        bool fromProTools = !expected;
        CapturingLogger log;
        std::unique_ptr<juce::AudioFormatReader> reader(opener.open(file, fromProTools));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(fromProTools, expected) << originator;
        // The heading has to come first, while the originator line may stand anywhere in the log.
        EXPECT_EQ(log.lines.front(), "Metadata in: f.wav");
        EXPECT_NE(
            std::find(log.lines.begin(), log.lines.end(), std::string("bwav originator : ") + originator),
            log.lines.end());
    }
    AudioFileOpener opener;
    // The flag starts as true, so the check below shows that a missing file resets it and does not
    // just leave it alone.
    bool fromProTools = true;
    CapturingLogger log;
    EXPECT_EQ(opener.open(folder.file("none.wav"), fromProTools), nullptr);
    EXPECT_FALSE(fromProTools);
    EXPECT_TRUE(log.lines.empty());
}
} // namespace
