// The library's filters keep state from block to block. A NaN or an infinity in the input may spoil the
// block it arrives in, never the next one: each filter starts that block from rest instead.
#include "dsp/Biquad.h"
#include "dsp/FirFilter.h"
#include "dsp/InterpolatedFirstOrder.h"
#include "dsp/StatefulFir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

// A 100-tap response reaches back over 99 earlier inputs, more than one block, so a bad sample can
// matter to two later blocks. Keep this a multiple of 4, because one case below filters in calls
// of 4.
constexpr int kBlock = 64;

/** Filters one block in place. */
using Filter = std::function<void(std::vector<float>&)>;

// make() builds a new filter on each call, so no run inherits the state another run left. The
// returned function shares ownership of its filter and so keeps it alive.
struct Case
{
    const char* name;
    std::function<Filter()> make;
};

/** A random response; its first n values serve as an n-tap response. */
const std::vector<float>& taps()
{
    // Built once and kept until the program ends, so pointers taken from data() stay valid for as
    // long as a filter may need them.
    static const std::vector<float> h = []
    {
        std::mt19937 gen(9);
        std::uniform_real_distribution<float> d(-0.3f, 0.3f);
        std::vector<float> v(200);
        for (float& x : v)
            x = d(gen);
        return v;
    }();
    return h;
}

const Case kCases[] = {
    {"Biquad, a resonant low-pass",
     []() -> Filter
     {
         auto b = std::make_shared<QLN::Biquad>(48000.0f, QLN::Biquad::Lowpass);
         b->design(1000.0f, 4.0f, 0.0f);
         return [b](std::vector<float>& x) { b->process(x.data(), x.data(), kBlock); };
     }},
    {"InterpolatedFirstOrder, an all-pass gliding",
     []() -> Filter
     {
         auto f = std::make_shared<QLN::InterpolatedFirstOrder>(96, 4800, 0.05f);
         f->setTargets(1.0f, -0.7f, -0.7f, 1.0f);
         return [f](std::vector<float>& x) { f->process(x.data(), kBlock); };
     }},
    {"InterpolatedFirstOrder, fixed coefficients",
     []() -> Filter
     {
         auto f = std::make_shared<QLN::InterpolatedFirstOrder>(2);
         f->setTargets(1.0f, 0.7f, 0.7f, 1.0f);
         float settle[4] = {};
         // Four samples of silence pass through process() after the targets are set and before
         // processFixed() is first used.
         f->process(settle, 4);
         return [f](std::vector<float>& x) { f->processFixed(x.data(), kBlock); };
     }},
    {"FirFilter, 100 taps (longer than a block)",
     []() -> Filter
     {
         auto f = std::make_shared<QLN::FirFilter>(taps().data(), 100);
         // The output goes to a separate array and is then copied back, which gives the in-place
         // result that Filter promises.
         auto out = std::make_shared<std::vector<float>>(kBlock);
         return [f, out](std::vector<float>& x)
         {
             f->process(x.data(), out->data(), kBlock);
             x = *out;
         };
     }},
    {"FirFilter, 12 taps, blocks of 4 samples",
     []() -> Filter
     {
         auto f = std::make_shared<QLN::FirFilter>(taps().data(), 12);
         auto out = std::make_shared<std::vector<float>>(kBlock);
         return [f, out](std::vector<float>& x)
         {
             // With 12 taps an output needs 11 earlier inputs, so the history spans up to three
             // preceding calls of 4.
             for (int i = 0; i < kBlock; i += 4)
                 f->processShort(x.data() + i, out->data() + i, 4);
             x = *out;
         };
     }},
    {"StatefulFir, 100 taps",
     []() -> Filter
     {
         auto f = std::make_shared<QLN::StatefulFir>(100);
         return [f](std::vector<float>& x) { f->process(x.data(), x.data(), kBlock, taps().data()); };
     }},
};

TEST(NonFiniteState, EveryFilterStartsTheBlockAfterABadSampleFromRest)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const Case& c : kCases)
        for (float b : bad)
            for (int at : {0, kBlock / 2, kBlock - 1})
            {
                Filter filter = c.make();
                std::mt19937 gen(4);
                std::uniform_real_distribution<float> d(-0.5f, 0.5f);
                std::vector<float> x(kBlock);
                int spoiled = 0; // samples after the bad block that are not finite
                // Blocks 0 and 1 build up ordinary state, block 2 carries the bad sample, and the
                // outputs of blocks 3 to 5 must all be finite.
                for (int block = 0; block < 6; ++block)
                {
                    for (float& v : x)
                        v = d(gen);
                    if (block == 2)
                        x[static_cast<std::size_t>(at)] = b;
                    filter(x);
                    for (int i = 0; block > 2 && i < kBlock; ++i)
                        spoiled += std::isfinite(x[static_cast<std::size_t>(i)]) ? 0 : 1;
                }
                EXPECT_EQ(spoiled, 0) << c.name << ", " << b << " at " << at;
            }
}

} // namespace
