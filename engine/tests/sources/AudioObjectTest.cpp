/*
 * Drives audio objects of an offline engine and compares their settings, events, positions and
 * rendered samples with values worked out in the tests. Sources are generator callbacks, files
 * made by command-line tools, pcm blobs in memory and shared assets. ObjectFixture owns the engine
 * and hands out the objects; a test gives one a source, calls play and then pulls blocks itself,
 * through mix for the engine's stereo output or through renderAmbisonic for a single object's
 * channels. Expected positions and wrap counts therefore follow from the number of blocks pulled
 * times 256 frames. Events arrive over another thread, so they are gathered with events instead of
 * being read straight after a mix.
 */
#include "AudioObjectTestSupport.h"
#include "streams/MemStream.h"
#include "testsupport/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace QLN;
using namespace objecttest;
using sourcetest::EventLog;

namespace
{
constexpr int kBlock = 256;
constexpr float kRate = 48000.0f;

// Reads the value through user again on each call, so user must point to a float that stays alive
// for as long as blocks are rendered from this source.
int constantSource(float* samples, int numSamples, std::uint64_t numChannels, void* user)
{
    const float value = *static_cast<float*>(user);
    for (std::size_t i = 0; i < static_cast<std::size_t>(numSamples) * numChannels; ++i)
        samples[i] = value;
    return 0;
}

// Ignores the channel count and writes two samples per frame, so it must be installed with exactly
// 2 channels; with 1 it would write past the block.
int stereoSource(float* samples, int numSamples, std::uint64_t, void*)
{
    for (int i = 0; i < numSamples; ++i)
    {
        samples[2 * i] = 0.5f;
        samples[2 * i + 1] = -0.25f;
    }
    return 0;
}

// The generator's state lives in the Noise behind user and advances with every sample, so objects
// that play together each need a Noise of their own.
int noiseSource(float* samples, int numSamples, std::uint64_t numChannels, void* user)
{
    auto* noise = static_cast<sourcetest::Noise*>(user);
    for (std::size_t i = 0; i < static_cast<std::size_t>(numSamples) * numChannels; ++i)
        samples[i] = noise->next();
    return 0;
}

class ObjectFixture : public testing::Test
{
  protected:
    void SetUp() override { make(4); }
    void TearDown() override { giveBackAll(); }

    // Objects go back before their engine is destroyed, because giveBackAll calls into that
    // engine. On the first call engine is still null, which does no harm: handedOut is empty then
    // and the loop body does not run. A test may call this again to swap the fixture's default
    // engine for a larger one.
    void make(int objects, bool decoderThread = false)
    {
        giveBackAll();
        engine.reset();
        AudioEngineSettings s = objectSettings(objects, kBlock, kRate);
        s.useDecoderThread = decoderThread;
        engine = sourcetest::makeEngine(s);
    }

    // Each object made is noted in handedOut so that giveBackAll can return it; a test must not
    // destroy it itself. A failed creation is reported and gives a null pointer, which the caller
    // has to expect when it asks for more objects than make allowed.
    AudioObjectImpl* create(int flags = 1)
    {
        AudioObject* made = nullptr;
        EXPECT_EQ(engine->createAudioObject(&made, flags), EngineError::Success);
        if (made != nullptr)
            handedOut.push_back(made);
        return static_cast<AudioObjectImpl*>(made);
    }

    // Clearing the list makes a second call harmless: TearDown runs this again after tests that
    // have already given their objects back.
    void giveBackAll()
    {
        for (AudioObject* o : handedOut)
            engine->destroyAudioObject(o);
        handedOut.clear();
    }

    /** Interleaved stereo output of blocks blocks. */
    std::vector<float> mix(int blocks)
    {
        // getAudioMix is given the total number of floats, not frames: mix(4) asks for 4 * 256 * 2
        // = 2048 samples, which is 1024 stereo frames.
        std::vector<float> out(static_cast<std::size_t>(blocks) * kBlock * 2);
        EXPECT_EQ(engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2), EngineError::Success);
        return out;
    }

    /** The events so far; they travel through the engine's event thread. */
    std::vector<int> events(int expected = -1)
    {
        // With a count given, this waits up to 2000 ms for that many events. The short sleep
        // follows in either case, so that late or unwanted events are caught too; tests that
        // expect an event to be absent depend on it. Later checks also rely on take leaving the
        // log empty, so that each call reports only what came since the last one.
        if (expected >= 0)
            log.waitFor(expected, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return log.take();
    }

    // The stream gets a pointer into the blob, so the blob is kept in blobs until the fixture
    // goes. Callers pass the new stream to open with true and do not delete it.
    IOStream* blobStream(const std::vector<float>& samples, std::uint64_t channels, float rate)
    {
        blobs.push_back(std::make_unique<std::vector<char>>(pcmBlob(samples, channels, rate)));
        return new MemStream(blobs.back()->data(), 0, blobs.back()->size());
    }

    // The order of these members matters: they are destroyed from last to first, so the engine
    // goes before the blobs its streams read and before the log its event callbacks write to.
    EventLog log;
    std::vector<std::unique_ptr<std::vector<char>>> blobs;
    std::unique_ptr<AudioEngineImpl> engine;
    std::vector<AudioObject*> handedOut;
};

/** Renders blocks of the object alone into a third-order bus and returns its 16 channels. */
std::vector<std::vector<float>> renderAmbisonic(AudioObjectImpl& object, int blocks)
{
    // The bus has 21 channels although only the first 16 are collected; channel 20 is the aux
    // send, which the aux test below reads.
    AudioBuffer<float> bus(kBlock, 21);
    std::vector<std::vector<float>> out(16);
    for (int b = 0; b < blocks; ++b)
    {
        // Cleared before each render so that nothing from the previous block can end up in the
        // samples collected for this one.
        bus.clear();
        object.render(bus, kBlock);
        for (int c = 0; c < 16; ++c)
            out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(), bus.channels[c],
                                                    bus.channels[c] + kBlock);
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Settings and their limits

TEST_F(ObjectFixture, SettingsAreClampedAsSpecified)
{
    AudioObjectImpl* o = create();
    struct RateCase
    {
        float given, stored;
    };
    // The stored rate stays between 0.001 and 4: zero and negative rates come back as 0.001, so a
    // rate is never stored as zero.
    for (RateCase c : {RateCase{10.0f, 4.0f}, RateCase{0.0f, 0.001f}, RateCase{-3.0f, 0.001f},
                       RateCase{1.37f, 1.37f}, RateCase{4.0f, 4.0f}})
    {
        o->setPlaybackRate(c.given);
        EXPECT_EQ(o->getPlaybackRate(), c.stored) << c.given;
    }
    // NaN has a fixed outcome for each setting: the playback rate reads back as its upper limit,
    // 4, while the aux level further down falls to 0.
    o->setPlaybackRate(std::nanf(""));
    EXPECT_EQ(o->getPlaybackRate(), 4.0f);

    o->setDirectivity({2.0f, 400.0f});
    EXPECT_EQ(o->getDirectivity().level, 1.0f);
    EXPECT_EQ(o->getDirectivity().angleDeg, 359.0f);
    o->setDirectivity({-1.0f, -5.0f});
    EXPECT_EQ(o->getDirectivity().level, 0.0f);
    EXPECT_EQ(o->getDirectivity().angleDeg, 0.0f);

    EXPECT_EQ(o->setAuxLevel(3.0f), EngineError::Success);
    EXPECT_EQ(o->getAuxLevel(), 1.0f);
    o->setAuxLevel(std::nanf(""));
    EXPECT_EQ(o->getAuxLevel(), 0.0f);

    // Decibels become a linear factor: 10 to the power of -6/20 is 0.5011872.
    EXPECT_EQ(o->setVolumeDecibels(-6.0f, 0.0f, false), true);
    EXPECT_FLOAT_EQ(o->getVolume(), 0.5011872f);
    EXPECT_EQ(o->unsupported53(0), EngineError::NotSupported);
    EXPECT_EQ(o->getOptionC(), 0);

    // Bus kind 2 is the direct bus of an object that is not spatialised, kind 1 that of a
    // spatialised one.
    o->setSpatialised(false);
    EXPECT_EQ(o->getBusKind(), 2);
    o->setSpatialised(true);
    EXPECT_EQ(o->getBusKind(), 1);

    AttenuationProperties a;
    a.minDistance = 2.0f;
    EXPECT_TRUE(o->setAttenuationProperties(a));
    EXPECT_EQ(o->getAttenuationProperties().minDistance, 2.0f);
    EXPECT_NE(o->enableFilter(5, 0), EngineError::Success);
}

// Follows one object through its sources. Without a source, play and seek are refused; a callback
// and an asset displace each other, and looping is possible with an asset but not with a callback.
TEST_F(ObjectFixture, SourcesAreRequiredAndExclusive)
{
    AudioObjectImpl* o = create();
    EXPECT_EQ(o->play(), EngineError::NothingOpen);
    EXPECT_EQ(o->playWithFade(10.0f), EngineError::NothingOpen);
    EXPECT_EQ(o->seekToMs(0.0f), EngineError::NothingOpen);
    EXPECT_EQ(o->setAudioCallback(&constantSource, 3, nullptr), EngineError::TooManyChannels);

    // Looping is accepted while there is no source yet, which lets the next lines show that
    // installing the callback itself clears the flag and that it cannot be set again afterwards.
    EXPECT_TRUE(o->setLooping(true));
    float value = 0.5f;
    EXPECT_EQ(o->setAudioCallback(&constantSource, 1, &value), EngineError::Success);
    EXPECT_FALSE(o->isLooping()) << "a callback switches looping off";
    EXPECT_FALSE(o->setLooping(true));
    EXPECT_FALSE(o->isLooping());
    EXPECT_EQ(o->play(), EngineError::Success);

    // An asset replaces the callback; removing the callback leaves nothing to play.
    EXPECT_EQ(o->open(blobStream(sine(500.0, 0.5f, 4800, kRate), 1, kRate), true), EngineError::Success);
    // Looping was refused a moment ago with the callback in place, so its success here shows that
    // the asset has taken over as the source.
    EXPECT_TRUE(o->setLooping(true));
    // Passing a null callback does more than remove a callback: it also closes the asset that was
    // just opened.
    EXPECT_EQ(o->setAudioCallback(nullptr, 0, nullptr), EngineError::Success);
    EXPECT_FALSE(o->isOpen());
    EXPECT_EQ(o->play(), EngineError::NothingOpen);
    // A callback with no channels counts as none.
    EXPECT_EQ(o->setAudioCallback(&constantSource, 0, &value), EngineError::Success);
    EXPECT_EQ(o->play(), EngineError::NothingOpen);
}

TEST_F(ObjectFixture, OpenRefusesWhatItCannotPlay)
{
    Folder folder;
    ASSERT_TRUE(run("sox -n -r 48000 -c 1 -b 16 " + folder.path("mono.wav") + " synth 0.2 sine 500"));
    // The spatial format: a 42-byte header in front of a raw WavPack stream.
    ASSERT_TRUE(run("wavpack -q -f -y " + folder.path("mono.wav") + " -o " + folder.path("spatial.wv")));
    std::vector<char> spatial(42, '\0');
    // The literal contains zero bytes, so its length is given explicitly: 4 letters plus three
    // 16-bit fields make 10 bytes. The other 32 bytes of the header stay zero.
    std::memcpy(spatial.data(), "qlwp\x0a\0\x08\0\x02\0", 10);
    {
        std::FILE* f = std::fopen(folder.path("spatial.wv").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // c is an int so that a data byte of 0xFF is not mistaken for EOF, which would cut the
        // WavPack stream short.
        for (int c; (c = std::fgetc(f)) != EOF;)
            spatial.push_back(static_cast<char>(c));
        std::fclose(f);
    }
    ASSERT_TRUE(run("sox -n -r 48000 -c 6 -b 16 " + folder.path("six.wav") + " synth 0.2 sine 500"));
    const std::vector<char> garbage(4096, 'x');

    // One object goes through all the refusals and then opens a good file, which also shows that a
    // failed open leaves it closed but still usable.
    AudioObjectImpl* o = create();
    // The casts choose between the stream and the path overload of open; both must refuse null
    // with the same error.
    EXPECT_EQ(o->open(static_cast<IOStream*>(nullptr), true), EngineError::FileOrStreamNotUsable);
    EXPECT_EQ(o->open(static_cast<const char*>(nullptr)), EngineError::FileOrStreamNotUsable);
    EXPECT_EQ(o->open(folder.path("missing.wav").c_str()), EngineError::FileOrStreamNotUsable);
    EXPECT_EQ(o->open(new MemStream(garbage.data(), 0, garbage.size()), true),
              EngineError::DecoderNotCreated);
    EXPECT_EQ(o->open(new MemStream(spatial.data(), 0, spatial.size()), true), EngineError::NotSupported);
    EXPECT_EQ(o->open(folder.path("six.wav").c_str()), EngineError::TooManyChannels);
    EXPECT_EQ(o->open(blobStream(std::vector<float>(6 * 100, 0.1f), 6, kRate), true),
              EngineError::TooManyChannels);
    EXPECT_FALSE(o->isOpen());
    EXPECT_EQ(o->open(folder.path("mono.wav").c_str()), EngineError::Success);
    EXPECT_TRUE(o->isOpen());
    // 0.2 s at 48000 Hz are 9600 frames.
    EXPECT_EQ(o->getAssetDurationSamples(), 9600u);
}

// ---------------------------------------------------------------------------------------------------
// Levels on the direct bus

TEST_F(ObjectFixture, MonoReachesBothDirectChannelsThreeDecibelsDown)
{
    Folder folder;
    ASSERT_TRUE(run("sox -n -r 48000 -c 1 -b 32 -e floating-point " + folder.path("mono.wav") +
                    " synth 1 sine 1000 vol 0.5"));
    ASSERT_TRUE(run("sox -n -r 48000 -c 2 -b 32 -e floating-point " + folder.path("stereo.wav") +
                    " synth 1 sine 1000 sine 1000 remix 1v0.5 2v0.25"));

    // A generator: exactly x 0.70794576 on both channels.
    AudioObjectImpl* generated = create();
    float value = 0.5f;
    generated->setAudioCallback(&constantSource, 1, &value);
    generated->setSpatialised(false);
    generated->play();
    std::vector<float> out = mix(4);
    // The check starts at sample 0 and allows only float rounding, so play may not fade in and no
    // converter may delay or ripple the generator: each sample is 0.5 * 0.70794576 = 0.3539729.
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], 0.5f * 0.70794576f) << i;
    generated->stop();

    // A stereo generator keeps its channels apart.
    generated->setAudioCallback(&stereoSource, 2, nullptr);
    generated->setSpatialised(false);
    generated->play();
    out = mix(2);
    // Index 512 is the left sample of frame 256, the first frame of the second block, and 513 is
    // its right neighbour.
    EXPECT_FLOAT_EQ(out[kBlock * 2 + 0], 0.5f);
    EXPECT_FLOAT_EQ(out[kBlock * 2 + 1], -0.25f);
    generated->setAudioCallback(nullptr, 0, nullptr);

    // Assets (sox's files and a pcm blob) through the converter at rate 1: levels against the files'.
    struct Case
    {
        std::string path;
        IOStream* stream;
        double left, right;
    };
    // A sine's RMS is its peak divided by the square root of 2. The mono sources also take the
    // 0.70794576 factor, giving about 0.2503 on both sides; the stereo file does not, giving about
    // 0.3536 on the left and 0.1768 on the right.
    const Case cases[] = {
        {folder.path("mono.wav"), nullptr, 0.5 * 0.70794576 / std::sqrt(2.0),
         0.5 * 0.70794576 / std::sqrt(2.0)},
        {folder.path("stereo.wav"), nullptr, 0.5 / std::sqrt(2.0), 0.25 / std::sqrt(2.0)},
        {"", blobStream(sine(1000.0, 0.5f, 48000, kRate), 1, kRate), 0.5 * 0.70794576 / std::sqrt(2.0),
         0.5 * 0.70794576 / std::sqrt(2.0)},
    };
    for (const Case& c : cases)
    {
        // Three cases and the generated object use up exactly the four objects that SetUp allows.
        // Another case would need a giveBackAll or a larger engine.
        AudioObjectImpl* o = create();
        ASSERT_EQ(c.stream != nullptr ? o->open(c.stream, true) : o->open(c.path.c_str()),
                  EngineError::Success);
        o->setSpatialised(false);
        o->play();
        std::vector<float> left, right;
        sourcetest::split(mix(40), left, right);
        // The first 2048 of 10240 frames are left out, so the converter's start does not pull the
        // level down.
        EXPECT_NEAR(rms(left, 2048), c.left, c.left * 0.005) << c.path;
        EXPECT_NEAR(rms(right, 2048), c.right, c.right * 0.005) << c.path;
        o->stop();
        o->close();
    }
}

// ---------------------------------------------------------------------------------------------------
// Direction, measured on the third-order output

TEST_F(ObjectFixture, ObjectsAreFoundWhereTheyWerePlacedAllRound)
{
    AudioObjectImpl* o = create();
    sourcetest::Noise noise;
    o->setAudioCallback(&noiseSource, 1, &noise);
    o->play();
    double worst = 0.0;
    // Seven elevations times twelve azimuths give 84 places, all 2 units from the listener.
    // Azimuth 90 at elevation 0, for example, gives x = -2 with y and z at about 0, which is
    // directly to the left.
    for (int elevation = -75; elevation <= 75; elevation += 25)
    {
        for (int azimuth = 0; azimuth < 360; azimuth += 30)
        {
            const double az = azimuth * 3.14159265358979323846 / 180.0;
            const double el = elevation * 3.14159265358979323846 / 180.0;
            // World: x right, y up, z forward; azimuth counted from forward toward the left.
            const Vector3 placed{static_cast<float>(-2.0 * std::sin(az) * std::cos(el)),
                                 static_cast<float>(2.0 * std::sin(el)),
                                 static_cast<float>(2.0 * std::cos(az) * std::cos(el))};
            o->setPosition(placed);
            renderAmbisonic(*o, 2); // the panner glides to the new place
            // Eight blocks give 2048 samples of noise over which intensityDirection sums the
            // products of W with Y, Z and X. Their ratio gives the direction, so neither the
            // object's level nor its distance enters into the error.
            const Vector3 found = intensityDirection(renderAmbisonic(*o, 8));
            const double error = angleDegrees(found, placed);
            worst = std::max(worst, error);
            EXPECT_LT(error, 2.0) << "azimuth " << azimuth << " elevation " << elevation;
        }
    }
    RecordProperty("worstErrorDegrees", std::to_string(worst));

    // The listener's turn moves the object the other way: turned 90 degrees left, the object ahead is
    // heard on the right.
    o->setPosition({0.0f, 0.0f, 2.0f});
    engine->setListenerRotation(QLQuat::lookRotation({-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}));
    // renderAmbisonic calls the object's render directly and bypasses the engine, so without one
    // engine mix the object would still be rendered for the old listener rotation.
    mix(1); // the engine tells its objects
    renderAmbisonic(*o, 2);
    const Vector3 turned = intensityDirection(renderAmbisonic(*o, 8));
    EXPECT_LT(angleDegrees(turned, {1.0f, 0.0f, 0.0f}), 2.0);
}

// ---------------------------------------------------------------------------------------------------
// Playback rate

TEST_F(ObjectFixture, PlaybackRateScalesThePitch)
{
    // The tone is 144000 frames long. Even at rate 4 the 60 blocks, 15360 output frames, use only
    // about 61440 of them, so no rate runs into the end of the asset.
    const std::vector<float> tone = sine(500.0, 0.5f, 48000 * 3, kRate);
    for (float rate : {0.5f, 1.0f, 1.37f, 2.0f, 4.0f})
    {
        AudioObjectImpl* o = create();
        ASSERT_EQ(o->open(blobStream(tone, 1, kRate), true), EngineError::Success);
        o->setSpatialised(false);
        o->setPlaybackRate(rate);
        o->play();
        std::vector<float> left, right;
        sourcetest::split(mix(60), left, right);
        // toneFrequency works on the whole signal it is given, so the converter's start has to be
        // cut off first. At rate 1.37 what remains must be a tone of 685 Hz, within 0.2 percent.
        left.erase(left.begin(), left.begin() + 2048);
        EXPECT_NEAR(toneFrequency(left, kRate), 500.0 * rate, 500.0 * rate * 0.002) << rate;
        EXPECT_NEAR(rms(left), 0.5 * 0.70794576 / std::sqrt(2.0), 0.01) << rate;
        o->stop();
        o->close();
        // Five rates are tried with an engine of four objects, so each object must go back before
        // the next is made.
        giveBackAll();
    }
}

// ---------------------------------------------------------------------------------------------------
// End, looping, positions, underrun

TEST_F(ObjectFixture, AnAssetEndsOrLoops)
{
    AudioObjectImpl* o = create();
    o->setEventCallback(&EventLog::record, &log);
    ASSERT_EQ(o->open(blobStream(sine(500.0, 0.5f, 3000, kRate), 1, kRate), true), EngineError::Success);
    o->play();
    // 30 blocks are 7680 frames, well past the 3000 of the asset, so the end falls inside this
    // mix.
    mix(30);
    std::vector<int> seen = events(3);
    EXPECT_EQ(o->getPlaybackState(), PlaybackStateStopped);
    EXPECT_EQ(o->getElapsedSamples(), 0u);
    // Buffered, playing, then at the end stopped (5) and end of asset (3), in that order.
    const std::vector<int> tail(seen.end() - std::min<std::size_t>(2, seen.size()), seen.end());
    // tail holds the last two events, or fewer if fewer arrived, so that a missing event fails
    // here instead of moving the iterator in front of the vector.
    EXPECT_EQ(tail, (std::vector<int>{5, 3}));
    EXPECT_NE(std::find(seen.begin(), seen.end(), 2), seen.end());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 0) << "the end is no underrun";

    // Again from the start, now looping: it keeps playing, reports its wraps, and the position wraps.
    EXPECT_TRUE(o->setLooping(true));
    o->play();
    // 40 blocks are 10240 frames: the 3000-frame asset wraps at 3000, 6000 and 9000, hence at
    // least three events with code 4 and none with code 3, the end of the asset.
    mix(40);
    seen = events();
    EXPECT_EQ(o->getPlaybackState(), PlaybackStatePlaying);
    EXPECT_GE(std::count(seen.begin(), seen.end(), 4), 3);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), 0);
    EXPECT_LT(o->getElapsedSamples(), 3000u);
    std::vector<float> left, right;
    sourcetest::split(mix(10), left, right);
    EXPECT_GT(rms(left), 0.2);
}

TEST_F(ObjectFixture, AWavFromAPipeLoopsAtTheEndOfItsSamples)
{
    // ffmpeg writing to a pipe leaves 0xFFFFFFFF as the data size: the asset is what the file holds, so
    // looping wraps at its real end instead of stopping there with an end event.
    Folder folder;
    const std::string wav = folder.path("piped.wav");
    // The parentheses are needed because run appends its own redirection to /dev/null. Without
    // them that later redirection would win over the one to the WAV, and the file would be left
    // empty.
    ASSERT_TRUE(
        run("(ffmpeg -v error -f lavfi -i sine=frequency=500:sample_rate=48000:duration=0.1 -c:a pcm_s16le "
            "-f wav - > '" +
            wav + "')"));
    AudioObjectImpl* o = create();
    o->setEventCallback(&EventLog::record, &log);
    ASSERT_EQ(o->open(wav.c_str()), EngineError::Success);
    EXPECT_EQ(o->getAssetDurationSamples(), 4800u);
    EXPECT_TRUE(o->setLooping(true));
    o->play();
    // 10240 frames take the 4800-frame asset past its end twice, at 4800 and at 9600; one reported
    // wrap is enough for the check below.
    mix(40);
    const std::vector<int> seen = events();
    EXPECT_EQ(o->getPlaybackState(), PlaybackStatePlaying);
    EXPECT_GE(std::count(seen.begin(), seen.end(), 4), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 3), 0);
    EXPECT_LT(o->getElapsedSamples(), 4800u);
    std::vector<float> left, right;
    sourcetest::split(mix(10), left, right);
    EXPECT_GT(rms(left), 0.02) << "ffmpeg's sine is at an eighth of full scale";
}

// Pins down which rate each figure uses when the asset and engine rates differ. The duration in ms
// divides by the engine's rate, 24000 / 48 = 500, while the elapsed time in ms divides by the
// asset's rate.
TEST_F(ObjectFixture, DurationAndElapsedTimeUseTheirRates)
{
    AudioObjectImpl* o = create();
    // 24000 frames of a 24 kHz asset: one second, decoded at the engine's 48 kHz.
    ASSERT_EQ(o->open(blobStream(sine(500.0, 0.5f, 24000, 24000.0f), 1, 24000.0f), true),
              EngineError::Success);
    EXPECT_EQ(o->getAssetDurationSamples(), 24000u);
    EXPECT_FLOAT_EQ(o->getAssetDurationMs(), 500.0f) << "frames over the engine's rate";
    EXPECT_EQ(o->seekToSample(12000), EngineError::Success);
    o->play();
    mix(1);
    // The seek target is counted as given and the block adds its 256 output frames, so the
    // position is 12256 and the time 12256 / 24, about 510.67 ms. The file decoder's tests expect
    // otherwise: there a seek into a 44.1 kHz asset reads back in engine samples.
    EXPECT_EQ(o->getElapsedSamples(), 12000u + kBlock);
    EXPECT_DOUBLE_EQ(o->getElapsedMs(), (12000.0 + kBlock) / 24.0) << "samples over the asset's rate";
}

TEST_F(ObjectFixture, AnUnderrunIsReportedAndPlaysSilence)
{
    AudioObjectImpl* o = create();
    // Set before open and play, so that neither rendering nor a thread fills the object's buffer
    // and the first blocks are certain to find it empty.
    o->setDecodeInline(false); // no decoder thread either: the test refills by hand
    o->setEventCallback(&EventLog::record, &log);
    ASSERT_EQ(o->open(blobStream(std::vector<float>(48000, 0.25f), 1, kRate), true), EngineError::Success);
    o->setSpatialised(false);
    o->play();
    std::vector<float> out = mix(2);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
    std::vector<int> seen = events();
    // Code 1 is the underrun, reported once for each block that lacks data: two blocks, two
    // events.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 2);

    // This one call has to supply the next five blocks, 1280 frames, since nothing else decodes;
    // the count of 0 underruns below depends on it.
    o->decode();
    mix(4); // past the converter's delay
    out = mix(1);
    for (float v : out)
        ASSERT_NEAR(v, 0.25f * 0.70794576f, 1e-3f);
    seen = events();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 0);
    EXPECT_NE(std::find(seen.begin(), seen.end(), 2), seen.end());
}

// Giving an object back and creating one again yields the same instance, which the pointer
// comparison makes sure of before anything else is judged. Position, volume, playback state and
// event callback return to their defaults, while spatialisation, directivity and playback rate
// carry over, so a new user of the object must set those explicitly.
TEST_F(ObjectFixture, AResetObjectStartsAfreshButKeepsItsSettings)
{
    AudioObjectImpl* o = create();
    float value = 0.5f;
    o->setAudioCallback(&constantSource, 1, &value);
    o->setEventCallback(&EventLog::record, &log);
    o->setPosition({3.0f, 0.0f, 0.0f});
    o->setVolume(0.25f, 0.0f, false);
    o->setSpatialised(false);
    o->setDirectivity({0.5f, 90.0f});
    o->setPlaybackRate(2.0f);
    o->play();
    mix(1);
    giveBackAll();
    AudioObjectImpl* again = create();
    ASSERT_EQ(again, o);
    EXPECT_EQ(again->getPosition().z, 1.0f);
    EXPECT_EQ(again->getPosition().x, 0.0f);
    EXPECT_EQ(again->getVolume(), 1.0f);
    EXPECT_EQ(again->getPlaybackState(), PlaybackStateStopped);
    EXPECT_FALSE(again->isSpatialised());
    EXPECT_EQ(again->getDirectivity().level, 0.5f);
    EXPECT_EQ(again->getPlaybackRate(), 2.0f);
    // Throws away what the first use logged, so that the emptiness check below concerns only the
    // second.
    events();
    again->play();
    mix(1);
    EXPECT_TRUE(events().empty()) << "the old event callback is gone";
}

TEST_F(ObjectFixture, TheFilterActsOnBothDirectChannels)
{
    AudioObjectImpl* o = create();
    o->setAudioCallback(&stereoSource, 2, nullptr);
    o->setSpatialised(false);
    ASSERT_EQ(o->enableFilter(0, 1), EngineError::Success); // high-pass: a constant dies away
    o->setFilterParameter(0, 0, 1000.0f);
    o->play();
    // 20 blocks, 5120 frames, give the high-pass time to settle. Left and right start from
    // different constants, 0.5 and -0.25, and both must reach zero, so a filter working on one
    // side only would fail.
    mix(20);
    std::vector<float> left, right;
    sourcetest::split(mix(1), left, right);
    EXPECT_LT(std::fabs(left.back()), 1e-3f);
    EXPECT_LT(std::fabs(right.back()), 1e-3f);
}

TEST_F(ObjectFixture, TheAuxSendTakesTheObjectAtItsLevel)
{
    AudioObjectImpl* o = create();
    float value = 0.5f;
    o->setAudioCallback(&constantSource, 1, &value);
    o->setAuxFlag(false);
    o->setAuxLevel(0.5f);
    o->play();
    // The first block is discarded and only the last sample of the second is checked, so that a
    // level still gliding to its target does not matter. The target is 0.5 * 0.70794576 * 0.5,
    // about 0.177.
    renderAmbisonic(*o, 1);
    AudioBuffer<float> bus(kBlock, 21);
    o->render(bus, kBlock);
    // The aux channel carries the spatialiser's input at the aux level.
    EXPECT_NEAR(bus.channels[20][kBlock - 1], 0.5f * 0.70794576f * 0.5f, 1e-5f);
}

// ---------------------------------------------------------------------------------------------------
// Many objects at once

TEST_F(ObjectFixture, OneHundredTwentyEightObjectsPlayAtOnceWithoutAllocating)
{
    // Decoding on the decoder thread, as a host plays them: the audio thread only renders.
    make(128, true);
    Folder folder;
    ASSERT_TRUE(run("sox -n -r 48000 -c 1 -b 16 " + folder.path("mono.wav") + " synth 1 sine 440 vol 0.1"));
    ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 24 " + folder.path("stereo.wav") + " synth 1 sine 660 vol 0.1"));
    // Each of the four kinds of source serves 32 objects, so the mix covers mono and stereo files,
    // a 44.1 kHz asset that needs conversion, memory blobs and generators side by side.
    const std::vector<float> tone = sine(550.0, 0.1f, 24000, kRate);
    std::vector<sourcetest::Noise> noises(32);
    std::vector<AudioObjectImpl*> all;
    for (int i = 0; i < 128; ++i)
    {
        AudioObjectImpl* o = create(0);
        ASSERT_NE(o, nullptr);
        switch (i % 4)
        {
        case 0:
            ASSERT_EQ(o->open(folder.path("mono.wav").c_str()), EngineError::Success);
            break;
        case 1:
            ASSERT_EQ(o->open(folder.path("stereo.wav").c_str()), EngineError::Success);
            break;
        case 2:
            ASSERT_EQ(o->open(blobStream(tone, 1, kRate), true), EngineError::Success);
            break;
        default:
            // i / 4 runs from 0 to 31 over the generator objects, so no two of them share a Noise.
            o->setAudioCallback(&noiseSource, 1, &noises[static_cast<std::size_t>(i / 4)]);
            break;
        }
        // The result is not checked because generators refuse looping.
        o->setLooping(true);
        // Rates run from 0.5 to 0.5 + 0.03 * 39 = 1.67, so the converters work at many different
        // ratios at once.
        o->setPlaybackRate(0.5f + 0.03f * static_cast<float>(i % 40));
        const double az = i * 2.0 * 3.14159265358979323846 / 128.0;
        o->setPosition({static_cast<float>(std::sin(az)), 0.0f, static_cast<float>(std::cos(az))});
        // Objects 5, 21, 37 and so on up to 117, eight in all, take the direct bus; since i % 4 is
        // 1 for each of them, they are all stereo files.
        o->setSpatialised(i % 16 != 5);
        ASSERT_EQ(o->play(), EngineError::Success);
        all.push_back(o);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the decoder thread fills the rings
    // Allocated before the counted loop, so that the output buffer itself cannot show up in the
    // count.
    std::vector<float> out(static_cast<std::size_t>(kBlock) * 2);
    long allocations = 0;
    double energy = 0.0;
    for (int b = 0; b < 40; ++b)
    {
        // A new counter for each block, read right after getAudioMix, keeps the test's own checks
        // out of the total.
        ombra_test::AllocationCounter counter;
        ASSERT_EQ(engine->getAudioMix(out.data(), static_cast<int>(out.size()), 2), EngineError::Success);
        allocations += counter.count();
        for (float v : out)
        {
            ASSERT_TRUE(std::isfinite(v));
            energy += static_cast<double>(v) * v;
        }
    }
    EXPECT_EQ(allocations, 0);
    // Guards against passing on silence: over 20480 samples an energy of 1 is an RMS of only about
    // 0.007.
    EXPECT_GT(energy, 1.0);
    EngineStats stats;
    engine->getStats(&stats);
    EXPECT_EQ(stats.audioObjectsPlaying, 128u);
}

// ---------------------------------------------------------------------------------------------------
// Shared assets as sources

TEST_F(ObjectFixture, SharedAssetsPlayInEveryModeAndAnUnloadEndsThem)
{
    Folder folder;
    ASSERT_TRUE(run("sox -n -r 48000 -c 1 -b 16 " + folder.path("tone.wav") + " synth 2 sine 1000 vol 0.5"));
    AudioAssetManager* assets = engine->getAudioAssetManager();
    ASSERT_NE(assets, nullptr);
    for (int mode : {0, 1, 2})
    {
        AssetHandle handle;
        ASSERT_EQ(assets->loadAudio(&handle, folder.path("tone.wav").c_str(), AssetDescriptor{0, 0}, mode),
                  EngineError::Success)
            << mode;
        AudioObjectImpl* o = create();
        o->setEventCallback(&EventLog::record, &log);
        ASSERT_EQ(o->open(assets->createStream(handle), true), EngineError::Success) << mode;
        o->setSpatialised(false);
        o->play();
        std::vector<float> left, right;
        sourcetest::split(mix(20), left, right);
        EXPECT_NEAR(rms(left, 2048), 0.5 * 0.70794576 / std::sqrt(2.0), 0.005) << mode;

        // Unloaded while playing: the stream fails, the object plays out what it holds and ends.
        EXPECT_TRUE(assets->unloadAudio(handle));
        // Together with the 20 blocks before, this makes 56320 frames, while the 2 s tone has
        // 96000. The object cannot have reached the natural end, so the stop and the end event
        // checked below come from the unload.
        mix(200);
        EXPECT_EQ(o->getPlaybackState(), PlaybackStateStopped) << mode;
        const std::vector<int> seen = events(3);
        EXPECT_NE(std::find(seen.begin(), seen.end(), 3), seen.end()) << mode;
        giveBackAll();
    }
}
