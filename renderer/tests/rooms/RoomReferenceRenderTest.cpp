// A moving source in a rotated room, rendered with reflections of orders 1 to 3 into stereo and into
// first-order ambiX, compared sample by sample with a render stored in tests/data. Any change to the
// reflection path or the room update must leave this output as it was, up to float rounding.
//
// To write the stored render anew (only when the output is meant to change), run the test with
// OMBRA_WRITE_ROOM_REFERENCE=1 in the environment.

#include "renderer/AudioListener.h"
#include "renderer/SharedData.h"
#include "rooms/PhysicsImpl.h"
#include "source/SpatialiserImpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace QLN;

namespace
{

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
constexpr int kBlocks = 20;
constexpr std::int64_t kBlockNs = 5333333; // 256 samples at 48 kHz

std::int64_t referenceNow = 0;
std::int64_t referenceClock() noexcept
{
    return referenceNow;
}

std::string referencePath()
{
    return std::string(OMBRA_RENDERER_TEST_DATA) + "/room_reference_render.f32";
}

/** Renders one configuration: the source circles through a 7 x 3.5 x 9 room turned 30 degrees about the
    vertical and tilted slightly, the listener stands off-centre and looks to the side. The physics clock
    moves one block per block, so the rate-limited update recomputes every seventh block. Returns the
    channels one after the other. */
std::vector<float> render(SharedData* shared, PannerType type, AmbisonicsFormat format, int order)
{
    CoreError err = CoreError::UnknownError;
    std::unique_ptr<Spatialiser> owned =
        CreateSpatialiserUPtr(err, kRate, kBlock, shared, type, type, format, format);
    EXPECT_EQ(err, CoreError::NoError);
    if (!owned)
        return {};
    auto listener = CreateAudioListenerUPtr(err, 340.0f, 1.0f);
    referenceNow = 0;
    PhysicsImpl physics(1.0f, &referenceClock);
    listener->addListener(static_cast<Physics*>(&physics));
    listener->addListener(owned.get());
    listener->setPosition({0.7f, -0.2f, 0.4f});
    listener->setRotation(QLQuat::fromEuler(0.1f, 0.6f, 0.0f));

    const float a = 0.5235988f; // 30 degrees
    const Vector3 front{-std::sin(a), 0.0f, -std::cos(a)};
    const Vector3 up{0.0f, 1.0f, 0.0f};
    physics.addRoom(3);
    physics.setRoomGeometry(3, {0.3f, 0.1f, -0.2f}, front, up, {7.0f, 3.5f, 9.0f});
    physics.setRoomProperties(3, {0.7f, 1.0f, 0.9f, 0.6f, 1.0f, 0.8f, 0.95f, 0.7f, 2.0f, 0.0f});

    Spatialiser& s = *owned;
    s.setReflectionOrder(order);
    s.setReflectionLevel(0.9f);
    s.setReflectionWeight(0.8f);
    s.setPosition({1.5f, 0.3f, -2.0f});
    physics.addSpatialiser(&s);

    const int channels = s.getNumOutputChannels();
    AudioBuffer<float> in(kBlock, 1), out(kBlock, channels);
    std::vector<float> result(static_cast<std::size_t>(channels) * kBlock * kBlocks);
    std::uint32_t seed = 12345;
    for (int b = 0; b < kBlocks; ++b)
    {
        // Noise with a decaying tone on top, the same on every run.
        for (int k = 0; k < kBlock; ++k)
        {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
            const float t = static_cast<float>(b * kBlock + k);
            in.channels[0][k] = 0.3f * noise + 0.5f * std::sin(0.031f * t) * std::exp(-t / 3000.0f);
        }
        const float phase = 0.15f * static_cast<float>(b);
        s.setPosition(
            {1.5f * std::cos(phase) + 0.2f, 0.3f + 0.1f * std::sin(phase), -2.0f * std::sin(phase)});
        physics.update();
        EXPECT_EQ(s.process(in, out, 1, kBlock, 0), 0);
        EXPECT_EQ(s.processPanners(out, out, kBlock), 0);
        for (int c = 0; c < channels; ++c)
            std::copy(out.channels[c], out.channels[c] + kBlock,
                      result.begin() + static_cast<std::ptrdiff_t>((c * kBlocks + b) * kBlock));
        referenceNow += kBlockNs;
    }
    // Order 1 has the six walls; higher orders add paths over two and three walls.
    EXPECT_GE(static_cast<SpatialiserImpl&>(s).getNumReflections(), order == 1 ? 5 : 12) << order;
    physics.removeSpatialiser(&s);
    listener->removeListener(owned.get());
    listener->removeListener(static_cast<Physics*>(&physics));
    return result;
}

} // namespace

TEST(RoomReferenceRender, MovingSourceInARotatedRoomSoundsAsStored)
{
    CoreError err = CoreError::UnknownError;
    auto shared = CreateSharedDataUPtr(err, kRate, SharedData::HrtfType::None);
    ASSERT_EQ(err, CoreError::NoError);

    struct Case
    {
        PannerType type;
        AmbisonicsFormat format;
        const char* name;
    };
    const Case cases[] = {{PannerType::Stereo, AmbisonicsFormat::None, "stereo"},
                          {PannerType::Ambisonic, AmbisonicsFormat::AmbixFirstOrder, "ambiX first order"}};

    std::vector<float> rendered;
    for (const Case& c : cases)
        for (int order = 1; order <= 3; ++order)
        {
            const std::vector<float> part = render(shared.get(), c.type, c.format, order);
            ASSERT_FALSE(part.empty());
            rendered.insert(rendered.end(), part.begin(), part.end());
        }

    if (std::getenv("OMBRA_WRITE_ROOM_REFERENCE") != nullptr)
    {
        std::ofstream file(referencePath(), std::ios::binary);
        file.write(reinterpret_cast<const char*>(rendered.data()),
                   static_cast<std::streamsize>(rendered.size() * sizeof(float)));
        ASSERT_TRUE(file.good());
        GTEST_SKIP() << "stored render written to " << referencePath();
    }

    std::ifstream file(referencePath(), std::ios::binary);
    ASSERT_TRUE(file.good()) << referencePath();
    std::vector<float> stored(rendered.size());
    file.read(reinterpret_cast<char*>(stored.data()),
              static_cast<std::streamsize>(stored.size() * sizeof(float)));
    ASSERT_EQ(file.gcount(), static_cast<std::streamsize>(stored.size() * sizeof(float)));
    file.peek();
    ASSERT_TRUE(file.eof()) << "the stored render is longer than this one";

    // Float rounding only: the sums of up to 62 reflections may be formed in another order.
    float peak = 0.0f;
    for (float v : stored)
        peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.01f);
    const float tolerance = 2e-6f * peak;
    std::size_t worst = 0;
    float worstError = 0.0f;
    for (std::size_t i = 0; i < stored.size(); ++i)
    {
        const float e = std::fabs(rendered[i] - stored[i]);
        if (!(e <= worstError))
        {
            worstError = e;
            worst = i;
        }
    }
    EXPECT_LE(worstError, tolerance) << "sample " << worst << ": " << rendered[worst] << " instead of "
                                     << stored[worst] << " (peak " << peak << ")";
}
