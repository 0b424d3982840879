// Every public process call of the rendering engine, driven from one table:
// - A sample that is not a number (NaN, plus or minus infinity) may reach any process call from a host. The
//   block that carries it may come out wrong, but no filter, delay or glide may keep it: from the next
//   block on, every output is finite again. Each call gets NaN, +inf and -inf, as one sample (the last of
//   its block, so that the filters carry it over) and as a whole block.
// - Building the objects and running their process calls leaves the calling thread's floating-point mode
//   as the caller set it (a host's audio thread, in a plug-in); the processing itself runs with
//   flush-to-zero and denormals-are-zero.
#include "support/AudioPathRun.h"

#include "renderer/AmbiAnalysis.h"
#include "renderer/AmbiBinauralRenderer.h"
#include "renderer/AmbiConverter.h"
#include "renderer/AmbiDecoder.h"
#include "renderer/AmbiFocus.h"
#include "renderer/AmbiMeter.h"
#include "renderer/AmbiRotator.h"
#include "renderer/AmbiTransformation.h"
#include "renderer/AudioListener.h"
#include "renderer/LoudnessMeter.h"
#include "renderer/Physics.h"
#include "renderer/SampleRateConverter.h"
#include "renderer/SharedData.h"
#include "renderer/Spatialiser.h"

#include "dsp/DenormalGuard.h"
#include "platform/Cpu.h"
#include "renderer/SpeakerArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace QLN;

namespace
{

// Several factories take the rate as an int and cast this value; the others receive it as a float.
constexpr float kRate = 48000.0f;
// Serves both as the block size given to the constructors that take one and as the n passed to
// each run. The scratch buffers in the closures below are sized from it, so a run with n above 256
// would write past them.
constexpr int kBlock = 256;

/** Renders one block of its object from the first n samples of in's channels; true when everything the
    call produced (output samples or readings) is finite. */
using BlockRun = std::function<bool(AudioBuffer<float>& in, int n)>;

// One row of the table that cases() returns. Both table-driven tests call make() to build the
// object, allocate an input buffer of numInputs channels, and feed it block by block to the
// returned BlockRun, whose bool is the verdict on that block. A closure may index in.channels only
// up to numInputs - 1.
struct Case
{
    std::string name;
    int numInputs;
    // Construction is put off until a test calls this, so a filter spoilt by one stimulus cannot
    // affect the next, and the floating-point mode test can build the object on its own thread.
    std::function<BlockRun()> make; // a fresh object for every stimulus
};

// Scans only the first n samples of the first `channels` channels; the caller must not ask for
// more than the buffer holds.
bool finite(const AudioBuffer<float>& b, int channels, int n)
{
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(b.channels[c][i]))
                return false;
    return true;
}

// An empty vector counts as finite, so a caller whose length varies has to check separately that
// something was produced, as the sample-rate converter case does.
bool finite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

/** A meter reading: minus infinity is the reading of silence; NaN and plus infinity are faults. */
bool sane(float reading)
{
    // The explicit NaN test is needed because NaN compares unequal to infinity and would pass the
    // second condition alone. Minus infinity passes both.
    return !std::isnan(reading) && reading != std::numeric_limits<float>::infinity();
}

// Turns the factory's unique_ptr into a shared_ptr because the closures live in std::function,
// which needs copyable callables. err must stay a reference: callers write owned(Create...(err,
// ...), err), and the order in which the two arguments are evaluated is not fixed. A by-value
// parameter could copy UnknownError before the factory has run, while the reference is read here,
// after it.
template <typename T> std::shared_ptr<T> owned(std::unique_ptr<T> p, const CoreError& err)
{
    EXPECT_EQ(err, CoreError::NoError);
    return std::shared_ptr<T>(std::move(p));
}

// ------------------------------------------------------------------------------------------ spatialiser

/** A listener, a room model with a room around source and listener, and a spatialiser registered with
    both: doppler, directivity and reflections on. */
struct Scene
{
    // The registrations in the constructor hand out raw pointers to these objects, so the three
    // have to live and die together. Members are destroyed in reverse order: spatialiser, physics,
    // listener.
    std::unique_ptr<AudioListener> listener;
    std::unique_ptr<Physics> physics;
    std::unique_ptr<Spatialiser> spatialiser;

    explicit Scene(PannerType panner)
    {
        // Starts at an error value, so a factory that never reports success fails the expectation
        // instead of passing by default. The table entries below do the same.
        CoreError err = CoreError::UnknownError;
        listener = CreateAudioListenerUPtr(err, 340.0f, 1.0f);
        physics = CreatePhysicsUPtr(err, 1.0f);
        const AmbisonicsFormat format = AmbisonicsFormat::AmbixThirdOrder;
        spatialiser = CreateSpatialiserUPtr(err, kRate, kBlock, ombra_test::sharedDataWithAllTables(), panner,
                                            panner, format, format);
        EXPECT_EQ(err, CoreError::NoError);
        listener->addListener(spatialiser.get());
        listener->addListener(physics.get());
        // The id 1 ties addRoom, setRoomGeometry and setRoomProperties to the same room; change it
        // in all three places or in none.
        physics->addRoom(1);
        physics->setRoomGeometry(1, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f},
                                 {6.0f, 3.0f, 8.0f});
        RoomProperties room;
        room.brightness = 0.8f;
        room.reflectionScale = 1.0f;
        room.fadeDistance = 10.0f;
        physics->setRoomProperties(1, room);
        // Reflection order, count, room switch and position are set ahead of addSpatialiser, since
        // the reflections are made at registration. Moving these calls below it would register a
        // spatialiser that is not yet configured.
        spatialiser->setReflectionOrder(2);
        spatialiser->setMaxNumReflections(70);
        spatialiser->setDopplerEnabled(true);
        spatialiser->setDirectivityEnabled(true);
        spatialiser->setDirectivity(QLQuat::fromEuler(0.0f, 2.0f, 0.0f), 0.8f, 90.0f);
        spatialiser->setRoomEnabled(true);
        spatialiser->setPosition({1.5f, 0.3f, 2.0f});
        physics->addSpatialiser(spatialiser.get()); // the reflections are there at registration
        EXPECT_GT(static_cast<int>(spatialiser->getNumOutputChannels()), 1);
    }

    // Undoes the registrations while all three objects still exist; the members are destroyed only
    // after this body ends. Without it, the physics and the listener would hold a pointer to a
    // spatialiser that is destroyed before them.
    ~Scene()
    {
        physics->removeSpatialiser(spatialiser.get());
        listener->removeListener(spatialiser.get());
        listener->removeListener(physics.get());
    }
};

enum class SpatialiserCall
{
    ProcessThenPanners, // the plug-in's path: process() into a mono block, processPanners() on it
    PannersOnly,        // the bad samples handed to processPanners() directly
    // Both input channels go in as one interleaved array, and the panned output comes back
    // interleaved too.
    Interleaved,
    // Takes channel 0 of the input alone; the second channel of the case's buffer is ignored.
    Mono,
};

BlockRun spatialiserRun(PannerType panner, SpatialiserCall call)
{
    // The closure returned below captures by value, so each copy of it shares this scene and these
    // buffers, and the scene is torn down when the last copy goes.
    auto scene = std::make_shared<Scene>(panner);
    const int outputs = scene->spatialiser->getNumOutputChannels();
    auto out = std::make_shared<AudioBuffer<float>>(kBlock, outputs);
    auto silence = std::make_shared<AudioBuffer<float>>(kBlock, 1);
    auto interleavedIn = std::make_shared<std::vector<float>>(2 * kBlock);
    auto interleavedOut = std::make_shared<std::vector<float>>(static_cast<std::size_t>(outputs) * kBlock);
    return [=](AudioBuffer<float>& in, int n)
    {
        Spatialiser& s = *scene->spatialiser;
        switch (call)
        {
        case SpatialiserCall::ProcessThenPanners:
            // process() leaves its mono result in channel 0 of out. processPanners() then reads
            // that same buffer while writing its outputs into it, so this path also exercises the
            // panners working in place.
            EXPECT_EQ(s.process(in, *out, 1, n, 0), 0);
            EXPECT_EQ(s.processPanners(*out, *out, n), 0);
            return finite(*out, outputs, n);
        case SpatialiserCall::PannersOnly:
            // process() sees only the silent block here. Its result in out is not passed on: the
            // panners take `in`, so a bad sample reaches them without going through process()
            // first.
            EXPECT_EQ(s.process(*silence, *out, 1, n, 0), 0);
            EXPECT_EQ(s.processPanners(in, *out, n), 0);
            return finite(*out, outputs, n);
        case SpatialiserCall::Interleaved:
            // Frame i, channel c goes to index 2 * i + c, so sample 3 of the second channel lands
            // at 7. A block of 256 frames fills the 512 values, which is why the call below is
            // given 2 * n as its length.
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                    (*interleavedIn)[static_cast<std::size_t>(2 * i + c)] = in.channels[c][i];
            EXPECT_EQ(s.processInterleaved(interleavedIn->data(), interleavedOut->data(), 2, 2 * n, 100), 0);
            // Copies the outputs * n interleaved values into a vector to reuse the vector overload
            // of finite(). With n equal to kBlock that is the whole output buffer.
            return finite(std::vector<float>(interleavedOut->begin(), interleavedOut->begin() + outputs * n));
        case SpatialiserCall::Mono:
            // Cleared before each call so that a NaN left by the previous block cannot be counted
            // against this one, whether processMono() overwrites the buffer or adds to it.
            std::fill(interleavedOut->begin(), interleavedOut->end(), 0.0f);
            EXPECT_EQ(s.processMono(in.channels[0], interleavedOut->data(), n), 0);
            return finite(std::vector<float>(interleavedOut->begin(), interleavedOut->begin() + outputs * n));
        }
        // Reached only if call holds none of the enumerators; false then makes the test fail
        // rather than pass unnoticed.
        return false;
    };
}

// ------------------------------------------------------------------------------------------ the table

std::vector<Case> cases()
{
    // Filling the table builds no renderer objects, only closures that will. To cover another
    // process call, add a row with a unique name, the number of input channels its closure reads,
    // and a factory. The rows come to 53, which with six stimuli makes 318 runs of the recovery
    // test, so an expensive constructor is felt.
    std::vector<Case> all;

    const std::pair<PannerType, const char*> panners[] = {{PannerType::HrtfHq, "HQ HRTF"},
                                                          {PannerType::HrtfStandard, "standard HRTF"},
                                                          {PannerType::Approx, "approximate"},
                                                          {PannerType::Stereo, "stereo"},
                                                          {PannerType::Ambisonic, "ambisonic"}};
    const std::pair<SpatialiserCall, const char*> calls[] = {
        {SpatialiserCall::ProcessThenPanners, "process + processPanners"},
        {SpatialiserCall::PannersOnly, "processPanners"},
        {SpatialiserCall::Interleaved, "processInterleaved"},
        {SpatialiserCall::Mono, "processMono"}};
    for (const auto& [panner, pannerName] : panners)
        for (const auto& [call, callName] : calls)
        {
            // Copied into plain variables because C++17 does not let a lambda capture a structured
            // binding. The copies also matter for lifetime: the factory runs after this function
            // has returned, when the two local arrays are gone.
            const PannerType p = panner;
            const SpatialiserCall c = call;
            all.push_back({std::string("Spatialiser ") + callName + ", " + pannerName + " panner, in a room",
                           2, [p, c] { return spatialiserRun(p, c); }});
        }

    // Goes through the first four PannerType values by number, each with and without glide. The 29
    // inputs match Points29, one channel per speaker; changing the configuration means changing
    // that count too.
    for (int type = 0; type < 4; ++type)
        for (bool glide : {false, true})
            all.push_back(
                {"SpeakerArray::process, panner " + std::to_string(type) + (glide ? ", glide" : ""), 29,
                 [type, glide]() -> BlockRun
                 {
                     CoreError err = CoreError::UnknownError;
                     auto array = owned(CreateSpeakerArrayUPtr(err, kRate, kBlock, 1.0f,
                                                               ombra_test::sharedDataWithAllTables(),
                                                               SpeakerConfiguration::Points29,
                                                               static_cast<PannerType>(type), false, glide),
                                        err);
                     Vector3 listener{0.2f, 0.0f, -0.1f};
                     array->setListenerPosition(listener);
                     auto out = std::make_shared<AudioBuffer<float>>(kBlock, 2);
                     return [array, out](AudioBuffer<float>& in, int n)
                     {
                         // This call's result is not checked, so the finiteness of the two output
                         // channels is the whole verdict.
                         array->process(in, *out, n);
                         return finite(*out, 2, n);
                     };
                 }});

    // The channel count follows the format: 9 for second order and 16 for third, by the (order +
    // 1) squared rule. The format's number in the name tells the rows apart in a failure message.
    for (AmbisonicsFormat format : {AmbisonicsFormat::AmbixSecondOrder, AmbisonicsFormat::AmbixThirdOrder})
        all.push_back({"AmbiBinauralRenderer::process, format " + std::to_string(static_cast<int>(format)),
                       ambisonicChannelCount(format),
                       [format]() -> BlockRun
                       {
                           CoreError err = CoreError::UnknownError;
                           auto renderer =
                               owned(CreateAmbiBinauralRendererUptr(err, kRate, kBlock, format), err);
                           auto out = std::make_shared<AudioBuffer<float>>(kBlock, 2);
                           return [renderer, out](AudioBuffer<float>& in, int n)
                           {
                               EXPECT_EQ(renderer->process(in, *out, n), CoreError::NoError);
                               return finite(*out, 2, n);
                           };
                       }});

    for (AmbisonicsFormat format : {AmbisonicsFormat::Hybrid8, AmbisonicsFormat::AmbixThirdOrder})
        for (bool add : {false, true})
            all.push_back(
                {std::string("AmbiDecoder::") + (add ? "processAdd" : "process") + ", format " +
                     std::to_string(static_cast<int>(format)),
                 ambisonicChannelCount(format),
                 [format, add]() -> BlockRun
                 {
                     CoreError err = CoreError::UnknownError;
                     auto decoder = owned(
                         CreateAmbiDecoderUPtr(err, kBlock, format, SpeakerConfiguration::Points29), err);
                     // A rotation and a focus are both set, so the decoder is tested with them in
                     // place and not just in its initial state.
                     decoder->setRotation(QLQuat::fromEuler(0.3f, 1.0f, -0.2f));
                     decoder->setFocusOrientation(QLQuat::fromEuler(0.1f, 0.5f, 0.0f), -12.0f, 60.0f);
                     auto out = std::make_shared<AudioBuffer<float>>(kBlock, 29);
                     return [decoder, out, add, format](AudioBuffer<float>& in, int n)
                     {
                         const int channels = ambisonicChannelCount(format);
                         if (add)
                         {
                             // processAdd() sums into what out already holds. NaN plus anything is
                             // NaN, so without this clear one bad block would stay in the test's
                             // own buffer and the decoder would be blamed for it.
                             out->clear();
                             EXPECT_EQ(decoder->processAdd(in, *out, channels, n), CoreError::NoError);
                         }
                         else
                             EXPECT_EQ(decoder->process(in, *out, channels, n), CoreError::NoError);
                         return finite(*out, 29, n);
                     };
                 }});

    // usesHybridFrame() picks both the name of the row and the call made in the closure, so the
    // two agree for whatever formats are listed.
    for (AmbisonicsFormat format : {AmbisonicsFormat::Hybrid8, AmbisonicsFormat::AmbixFirstOrder,
                                    AmbisonicsFormat::AmbixSecondOrder, AmbisonicsFormat::AmbixThirdOrder})
        all.push_back(
            {std::string("AmbiRotator::") + (usesHybridFrame(format) ? "processInPlace" : "process") +
                 ", format " + std::to_string(static_cast<int>(format)),
             ambisonicChannelCount(format),
             [format]() -> BlockRun
             {
                 CoreError err = CoreError::UnknownError;
                 auto rotator = owned(CreateAmbiRotatorUPtr(err, kBlock, format), err);
                 auto out = std::make_shared<AudioBuffer<float>>(kBlock, ambisonicChannelCount(format));
                 // Held by pointer because a lambda's by-value captures are const when it is
                 // called, and because copies of the closure have to go on from the same angle. In
                 // the recovery test the bad block is the fifth, so it runs at about 0.5 and the
                 // three after it at 0.6, 0.7 and 0.8.
                 auto turn = std::make_shared<float>(0.0f);
                 return [rotator, out, format, turn](AudioBuffer<float>& in, int n)
                 {
                     *turn += 0.1f; // a rotation that keeps moving
                     rotator->setRotation(QLQuat::fromEuler(0.2f, *turn, 0.1f));
                     const int channels = ambisonicChannelCount(format);
                     if (usesHybridFrame(format))
                     {
                         // Overwrites the caller's input, which does no harm because the tests
                         // refill the buffer with noise before each run.
                         EXPECT_EQ(rotator->processInPlace(in, n), CoreError::NoError);
                         return finite(in, channels, n);
                     }
                     // Output first, then input, as in AmbiTransformation and AmbiFocus; the
                     // decoder, the binaural renderer and AmbiConverter take the input first. Both
                     // arguments have the same type, so a swapped pair would still compile.
                     EXPECT_EQ(rotator->process(*out, in, n), CoreError::NoError);
                     return finite(*out, channels, n);
                 };
             }});

    all.push_back({"AmbiTransformation::process, format 1 to 7", 8,
                   []() -> BlockRun
                   {
                       CoreError err = CoreError::UnknownError;
                       auto t = owned(CreateAmbiTransformationUPtr(err, AmbisonicsFormat::Hybrid8,
                                                                   AmbisonicsFormat::AmbixThirdOrder, kRate,
                                                                   kBlock),
                                      err);
                       t->setRotation(QLQuat::fromEuler(0.2f, 0.7f, 0.0f), false);
                       t->setEnvelopment(0.3f, false);
                       t->setFocusOrientation(QLQuat::fromEuler(0.0f, 0.4f, 0.0f), -12.0f, 80.0f, true);
                       // 16 channels for the third-order output, against 8 on the input side.
                       auto out = std::make_shared<AudioBuffer<float>>(kBlock, 16);
                       return [t, out](AudioBuffer<float>& in, int n)
                       {
                           EXPECT_EQ(t->process(*out, in, n), CoreError::NoError);
                           return finite(*out, 16, n);
                       };
                   }});

    for (bool stereo : {false, true})
        all.push_back({std::string("AmbiFocus::") + (stereo ? "processStereo" : "process"), stereo ? 2 : 16,
                       [stereo]() -> BlockRun
                       {
                           CoreError err = CoreError::UnknownError;
                           auto focus = owned(CreateAmbiFocusUPtr(err, static_cast<int>(kRate), kBlock,
                                                                  AmbisonicsFormat::AmbixThirdOrder),
                                              err);
                           focus->setFocusShape(60.0f, 10.0f, -18.0f, 70.0f);
                           // Used by process() alone; processStereo() works in place on the two
                           // input channels, and its result is read back from there.
                           auto out = std::make_shared<AudioBuffer<float>>(kBlock, 16);
                           return [focus, out, stereo](AudioBuffer<float>& in, int n)
                           {
                               if (stereo)
                               {
                                   EXPECT_EQ(focus->processStereo(in, n), CoreError::NoError);
                                   return finite(in, 2, n);
                               }
                               EXPECT_EQ(focus->process(*out, in, n), CoreError::NoError);
                               return finite(*out, 16, n);
                           };
                       }});

    all.push_back({"AmbiConverter::process, format 1 to 5", 8,
                   []() -> BlockRun
                   {
                       CoreError err = CoreError::UnknownError;
                       auto converter =
                           owned(CreateAmbiConverterUPtr(err, AmbisonicsFormat::Hybrid8,
                                                         AmbisonicsFormat::AmbixSecondOrder, false),
                                 err);
                       // 2 dB is a factor of about 1.26, so the output is scaled instead of
                       // passing at unity gain.
                       converter->setGainDecibels(2.0f);
                       auto out = std::make_shared<AudioBuffer<float>>(kBlock, 9);
                       return [converter, out](AudioBuffer<float>& in, int n)
                       {
                           EXPECT_EQ(converter->process(in, *out, n), CoreError::NoError);
                           return finite(*out, 9, n);
                       };
                   }});

    all.push_back({"AmbiAnalysis::process", 16,
                   []() -> BlockRun
                   {
                       CoreError err = CoreError::UnknownError;
                       auto analysis = owned(CreateAmbiAnalysisUPtr(err, static_cast<int>(kRate), kBlock,
                                                                    AmbisonicsFormat::AmbixThirdOrder,
                                                                    SpeakerConfiguration::Points42),
                                             err);
                       return [analysis](AudioBuffer<float>& in, int n)
                       {
                           EXPECT_EQ(analysis->process(in, n), CoreError::NoError);
                           // The analysis gives no audio back, so its levels are the evidence: one
                           // RMS value per point, with the array sized by getNumPoints() before
                           // getRmsValues() fills it. They go through finite(), not sane(), so
                           // minus infinity is a failure here.
                           std::vector<float> levels(static_cast<std::size_t>(analysis->getNumPoints()));
                           analysis->getRmsValues(levels.data());
                           return finite(levels);
                       };
                   }});

    all.push_back({"AmbiMeter::process with head-locked stereo", 18,
                   []() -> BlockRun
                   {
                       CoreError err = CoreError::UnknownError;
                       auto meter = owned(CreateAmbiMeterUPtr(err, static_cast<int>(kRate), kBlock,
                                                              AmbisonicsFormat::AmbixThirdOrder),
                                          err);
                       return [meter](AudioBuffer<float>& in, int n)
                       {
                           // The last two of the 18 channels, after the 16 of the third-order
                           // field, act as the head-locked pair. Since they belong to the same
                           // input buffer, the test's bad samples reach them as well. The pair is
                           // handed over before process() in each block.
                           float* pair[2] = {in.channels[16], in.channels[17]};
                           AudioBuffer<float> stereo(pair, 2, n);
                           meter->setHeadLockedStereo(stereo, n);
                           EXPECT_EQ(meter->process(in, n), CoreError::NoError);
                           // Checked with sane() because minus infinity is a valid reading. A
                           // whole run is eight blocks, about 43 ms, far less than the 400 ms
                           // window usual for momentary loudness, so a reading may well still be
                           // that of silence.
                           return sane(meter->getMomentaryLoudness()) &&
                                  sane(meter->getShortTermLoudness()) &&
                                  sane(meter->getIntegratedLoudness()) && sane(meter->getPeakDecibels()) &&
                                  sane(meter->getMaxPeak());
                       };
                   }});

    all.push_back({"LoudnessMeter::process", 2,
                   []() -> BlockRun
                   {
                       // Built directly, with no error code to check, so it does not go through
                       // owned().
                       auto meter = std::make_shared<LoudnessMeter>(static_cast<int>(kRate), kBlock);
                       return [meter](AudioBuffer<float>& in, int n)
                       {
                           meter->process(in, n);
                           return sane(meter->getMomentaryLoudness()) &&
                                  sane(meter->getShortTermLoudness()) &&
                                  sane(meter->getIntegratedLoudness()) && sane(meter->getPeakDecibels());
                       };
                   }});

    // The converter at a ratio other than 1 (at 1 it copies): push and pull mode, every quality.
    for (int quality : {0, 1, 2, SampleRateConverter::kPolyphaseSinc})
        for (bool pull : {false, true})
            all.push_back(
                {std::string("SampleRateConverter::") + (pull ? "readFromCallback" : "process") +
                     ", quality " + std::to_string(quality),
                 2,
                 [quality, pull]() -> BlockRun
                 {
                     // Gathers what the converter and its callback share, so that a single
                     // shared_ptr in the closure keeps it alive. The converter is declared last
                     // and is therefore destroyed first, while the buffers its callback uses still
                     // exist.
                     struct State
                     {
                         std::deque<float> queued; // interleaved frames the callback hands out
                         // The callback returns a pointer into this vector, so the data must
                         // outlive the callback itself. It stays valid until the next callback
                         // replaces the contents.
                         std::vector<float> handed;
                         // Room for 512 stereo frames. At 44100 to 48000 a block of 256 frames
                         // becomes about 279, or 558 values, which leaves a wide margin.
                         std::vector<float> output = std::vector<float>(2 * 2 * kBlock);
                         std::unique_ptr<SampleRateConverter> converter;
                     };
                     auto st = std::make_shared<State>();
                     // Stays empty in push mode. In pull mode it captures a raw pointer to the
                     // state: the state owns the converter, which keeps the callback, so a
                     // shared_ptr here would close a cycle and the state would never be freed.
                     SampleRateConverter::InputCallback callback;
                     if (pull)
                         callback = [raw = st.get()](float** data)
                         {
                             // Never the end of the input: silence while nothing is queued.
                             raw->handed.assign(raw->queued.begin(), raw->queued.end());
                             // The queue is handed over whole and emptied, so no sample is
                             // delivered twice.
                             raw->queued.clear();
                             if (raw->handed.empty())
                                 raw->handed.assign(2 * 64, 0.0f);
                             *data = raw->handed.data();
                             // The count is in frames, not values: the 128 zeros of the silent
                             // filler are reported as 64.
                             return static_cast<long>(raw->handed.size() / 2);
                         };
                     st->converter =
                         std::make_unique<SampleRateConverter>(2, 44100.0f, 48000.0f, quality, callback);
                     return [st, pull](AudioBuffer<float>& in, int n)
                     {
                         std::vector<float> interleaved(static_cast<std::size_t>(2 * n));
                         for (int i = 0; i < n; ++i)
                             for (int c = 0; c < 2; ++c)
                                 interleaved[static_cast<std::size_t>(2 * i + c)] = in.channels[c][i];
                         std::uint64_t written = 0;
                         if (pull)
                         {
                             // Queued before the read, because the converter fetches its input
                             // through the callback during readFromCallback().
                             st->queued.insert(st->queued.end(), interleaved.begin(), interleaved.end());
                             written = st->converter->readFromCallback(st->output.data(),
                                                                       static_cast<std::uint64_t>(2 * n));
                         }
                         else
                             written = st->converter->process(interleaved.data(), interleaved.size(),
                                                              st->output.data(), st->output.size(), false);
                         // Needed because finite() accepts an empty vector: a converter that
                         // stopped producing output after a bad sample would otherwise look
                         // recovered.
                         EXPECT_GT(written, 0u);
                         // Looks only at the values written by this call. The rest of the buffer
                         // may hold output of earlier blocks, including the bad one, and would
                         // give a false failure.
                         return finite(std::vector<float>(st->output.begin(),
                                                          st->output.begin() + static_cast<long>(written)));
                     };
                 }});

    return all;
}

// One kind of bad input. With wholeBlock false, just the last sample of the block is replaced, in
// each channel.
struct Stimulus
{
    const char* name;
    float value;
    bool wholeBlock;
};

// NaN and the infinities need separate runs because they fail differently: a clamp made of
// comparisons stops an infinity but can let NaN through, and an infinity turns into NaN once it is
// multiplied by zero or subtracted from itself.
const Stimulus kStimuli[] = {
    {"one NaN sample", std::numeric_limits<float>::quiet_NaN(), false},
    {"one +inf sample", std::numeric_limits<float>::infinity(), false},
    {"one -inf sample", -std::numeric_limits<float>::infinity(), false},
    {"a NaN block", std::numeric_limits<float>::quiet_NaN(), true},
    {"a +inf block", std::numeric_limits<float>::infinity(), true},
    {"a -inf block", -std::numeric_limits<float>::infinity(), true},
};

// The generator is passed by reference so that successive blocks differ, while the fixed seeds in
// the tests keep a run repeatable.
void fillNoise(AudioBuffer<float>& in, std::mt19937& rng)
{
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    for (int c = 0; c < in.numChannels; ++c)
        for (int i = 0; i < in.numSamples; ++i)
            in.channels[c][i] = d(rng);
}

TEST(ProcessCalls, EveryCallIsFiniteAgainTheBlockAfterABadSample)
{
    // Failures are collected and reported at the end, so one call that stays bad does not hide the
    // others.
    std::vector<std::string> stuck;
    for (const Case& c : cases())
        for (const Stimulus& s : kStimuli)
        {
            // Adds the case and stimulus to the message of any expectation that fails inside the
            // closures, which do not know which row they belong to.
            SCOPED_TRACE(c.name + ", " + s.name);
            // Reseeded for each pair, so a case gets the same noise under each stimulus and a
            // failure does not depend on the rows before it.
            std::mt19937 rng(7);
            BlockRun run = c.make();
            AudioBuffer<float> in(kBlock, c.numInputs);
            // Four clean blocks put ordinary signal into the filters and delays and show that the
            // call is finite to begin with. A failure here ends the test, since recovery would
            // then mean nothing.
            for (int block = 0; block < 4; ++block)
            {
                fillNoise(in, rng);
                ASSERT_TRUE(run(in, kBlock)) << "finite input gave a non-finite output";
            }
            fillNoise(in, rng);
            // For a single sample the inner loop starts at 255 and writes once per channel; for a
            // whole block it starts at 0.
            for (int ch = 0; ch < in.numChannels; ++ch)
                for (int i = s.wholeBlock ? 0 : kBlock - 1; i < kBlock; ++i)
                    in.channels[ch][i] = s.value;
            run(in, kBlock); // this block may come out wrong
            bool recovered = true;
            for (int block = 0; block < 3; ++block)
            {
                fillNoise(in, rng);
                // run() stands on the left so that it is still called after a failure; the other
                // way round, && would skip the remaining blocks. One non-finite block among the
                // three is enough to mark the case as stuck, even if later ones are clean.
                recovered = run(in, kBlock) && recovered;
            }
            if (!recovered)
                stuck.push_back(c.name + ", " + s.name);
        }
    for (const std::string& s : stuck)
        ADD_FAILURE() << "still not finite a block later: " << s;
}

/** The control bits of the thread's MXCSR: the modes, without the exception flags that arithmetic sets. */
std::uint32_t mode()
{
    // Clears the low six bits, which arithmetic sets as a side effect. A thread at 0x1F80 reads
    // 0x1FA0 after one inexact result, and both give 0x1F80 here, so only a real change of mode
    // shows up in a comparison.
    return Platform::readMxcsr() & ~0x3Fu;
}

TEST(ProcessCalls, EveryCallLeavesTheCallersFloatingPointMode)
{
    ombra_test::sharedDataWithAllTables(); // built here, not on the thread below
    // Both starting modes are needed: a call that leaves flushing switched on shows only on a
    // thread that began without it, and one that switches it off only on a thread that began with
    // it.
    for (bool startFlushed : {false, true})
    {
        std::vector<std::string> changed;
        // A thread of its own keeps these mode changes away from the test runner's thread, as
        // MXCSR belongs to each thread.
        std::thread caller(
            [&]
            {
                // Only the bits in kModes are replaced; rounding and exception masks stay as the
                // thread had them. The value may carry exception flags, hence the mask on start in
                // the comparisons.
                const std::uint32_t start = (Platform::readMxcsr() & ~DenormalGuard::kModes) |
                                            (startFlushed ? DenormalGuard::kModes : 0u);
                Platform::writeMxcsr(start);
                std::mt19937 rng(3);
                for (const Case& c : cases())
                {
                    BlockRun run = c.make();
                    if (mode() != (start & ~0x3Fu))
                        changed.push_back(c.name + ", when built");
                    // Puts the mode back after construction, so that a constructor that changed it
                    // is not reported a second time against the process call.
                    Platform::writeMxcsr(start);
                    AudioBuffer<float> in(kBlock, c.numInputs);
                    fillNoise(in, rng);
                    run(in, kBlock);
                    if (mode() != (start & ~0x3Fu))
                        changed.push_back(c.name);
                    Platform::writeMxcsr(start);
                }
            });
        // The lambda works on changed and startFlushed by reference, so the thread has to end
        // before the list is read and before either goes out of scope.
        caller.join();
        for (const std::string& c : changed)
            ADD_FAILURE() << c << " changed the mode of a thread that "
                          << (startFlushed ? "flushes" : "does not flush");
    }
}

// On a thread that keeps subnormal numbers, the processing still reads them as zero: a subnormal field
// converted with a gain comes out as silence, where the same product in the caller's own code stays.
TEST(ProcessCalls, ProcessingFlushesSubnormalsOnAThreadThatKeepsThem)
{
    std::thread caller(
        []
        {
            const std::uint32_t start = Platform::readMxcsr() & ~DenormalGuard::kModes;
            Platform::writeMxcsr(start);
            CoreError err = CoreError::UnknownError;
            auto converter = CreateAmbiConverterUPtr(err, AmbisonicsFormat::FumaFirstOrder,
                                                     AmbisonicsFormat::AmbixSecondOrder, false);
            // A failed ASSERT returns from this lambda only; the thread still ends and the join
            // below completes.
            ASSERT_EQ(err, CoreError::NoError);
            // About 1.4e-42, well under the smallest normal float of roughly 1.2e-38, yet 1000
            // steps above zero, so that a product with 1.414 cannot round to zero by itself.
            const float subnormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
            AudioBuffer<float> in(kBlock, 4), out(kBlock, 9);
            std::fill(in.channels[0], in.channels[0] + kBlock, subnormal);
            ASSERT_EQ(converter->process(in, out, kBlock), CoreError::NoError);
            for (int i = 0; i < kBlock; ++i)
                ASSERT_EQ(out.channels[0][i], 0.0f) << i;
            // volatile makes the multiplication happen at run time, under this thread's mode. A
            // compiler could otherwise work it out in advance, and the check would say nothing
            // about the thread.
            volatile float x = subnormal, w = 1.4142135f; // the W gain of FuMa to ambiX
            EXPECT_NE(x * w, 0.0f);                       // the caller's own arithmetic keeps them
            EXPECT_EQ(mode(), start & ~0x3Fu);
            Platform::writeMxcsr(start);
        });
    caller.join();
}

} // namespace
