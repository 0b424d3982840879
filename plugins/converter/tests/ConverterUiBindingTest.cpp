// The converter's binding to its web page, with a raw link to the shell's UI server standing in for the
// page: it hears what the converter sends and sends what a page would.

#include "ConverterTestSupport.h"
#include "testsupport/TestProcessor.h"
#include "testsupport/UiServerTestSupport.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "converter/QLNConverter.h"

namespace QLN::ConverterTest
{
namespace
{
using namespace std::chrono_literals;
using QLN::UI::Message;

struct Page
{
    QLN::UI::UiTest::Client link;
    std::uint16_t index;

    Page(std::uint16_t port, std::uint16_t index_) : link(port), index(index_)
    {
        link.send(QLN::UI::UiTest::rawRequest(0, index));
        link.receiveHeader();
        link.sendMessage(0, index, 0, 0.0); // listen, and take the instance's values (5 to 10)
        link.setTimeout(2000);
        for (int id = 5; id < 11; ++id)
            link.receiveMessage();
    }

    void send(std::uint16_t id, double value) { link.sendMessage(0, index, id, value); }
    std::optional<Message> next() { return link.receiveMessage(); }
    // Every record until the link stays quiet for a while, as (id, value).
    std::vector<std::pair<int, double>> drain()
    {
        std::vector<std::pair<int, double>> got;
        while (!link.silentFor(300))
            if (const auto m = next())
                got.emplace_back(m->propertyId, m->value);
            else
                break;
        return got;
    }
};

class ConverterUiBinding : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        index = converter->getUiInstanceIndex();
        ASSERT_NE(index, 0xFFFF) << "the shell's UI server gave no index";
        page = std::make_unique<Page>(static_cast<std::uint16_t>(converter->getUiServerPort()), index);
        converter->addListener(&host);
    }
    void TearDown() override { converter->removeListener(&host); }

    bool prepare(int channels)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(busFor(channels));
        layout.outputBuses.add(busFor(channels));
        if (!converter->setBusesLayout(layout))
            return false;
        converter->setRateAndBufferSizeDetails(48000.0, 512);
        converter->prepareToPlay(48000.0, 512);
        return true;
    }

    // Waits until the condition holds (the binding works on the UI client's thread).
    template <typename Condition> static bool eventually(Condition condition)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (condition())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<Audio::QLNConverter> converter = std::make_unique<Audio::QLNConverter>();
    std::uint16_t index = 0xFFFF;
    std::unique_ptr<Page> page;
    HostRecorder host;
};

TEST_F(ConverterUiBinding, PageChangesReachTheConverterAndAreNotSentBack)
{
    // Properties 9 and 10 store the settings; 6 moves Pitch Rotation inside one gesture.
    page->send(9, 2);
    EXPECT_TRUE(eventually([&] { return converter->getSpeakerLayout() == 6; }));
    page->send(10, 1);
    EXPECT_TRUE(eventually([&] { return converter->getInputFormat() == 3; }));
    page->send(1, 6);
    page->send(6, 45.0);
    page->send(2, 6);
    auto* pitch = converter->getParameter(1);
    EXPECT_TRUE(eventually([&] { return std::abs(pitch->getDenormalisedValue() - 45.0) < 1e-3; }));
    EXPECT_TRUE(eventually([&] { return host.count('e') == 1; }));
    EXPECT_EQ(host.count('b'), 1);
    page->send(9, 0);
    EXPECT_TRUE(eventually([&] { return converter->getSpeakerLayout() == 1; }));

    // The server repeats the page's own records to its listeners; the converter adds nothing to them.
    EXPECT_EQ(page->drain(),
              (std::vector<std::pair<int, double>>{{9, 2}, {10, 1}, {1, 6}, {6, 45}, {2, 6}, {9, 0}}));

    // Records outside the table, gestures of what is no parameter and an unknown input format change
    // nothing; a speaker layout outside 1 to 4 selects binaural.
    page->send(9, 3);
    EXPECT_TRUE(eventually([&] { return converter->getSpeakerLayout() == 7; }));
    const std::pair<std::uint16_t, double> ignored[] = {{11, 1.0}, {1, 9.0}, {1, 10.0}, {2, 11.0},
                                                        {1, 4.0},  {1, 5.5}, {10, 3.0}, {10, -1.0}};
    const int gesturesBefore = host.count('b') + host.count('e');
    for (const auto& [id, value] : ignored)
        page->send(id, value);
    page->send(9, 7);
    EXPECT_TRUE(eventually([&] { return converter->getSpeakerLayout() == 1; }));
    EXPECT_EQ(converter->getInputFormat(), 3);
    EXPECT_EQ(host.count('b') + host.count('e'), gesturesBefore);
}

TEST_F(ConverterUiBinding, HostChangesPreparationAndStateRestoreReachThePage)
{
    // Automation of Gain to 2 dB.
    converter->getParameter(3)->setValueNotifyingHost(0.5f);
    EXPECT_EQ(page->drain(), (std::vector<std::pair<int, double>>{{8, 2.0}}));

    // Automation moving on faster than the server's copies come back: no late copy undoes the last value.
    auto* roll = converter->getParameter(2);
    for (const float v : {0.6f, 0.7f, 0.8f, 0.25f})
        roll->setValueNotifyingHost(v);
    bool undone = false;
    for (const auto end = std::chrono::steady_clock::now() + 100ms; std::chrono::steady_clock::now() < end;)
        undone = undone || roll->getValue() != 0.25f;
    EXPECT_FALSE(undone) << "a copy of an earlier value came back into the parameter";
    const auto sent = page->drain();
    const double degrees[] = {36.0, 72.0, 108.0, -90.0};
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(sent[i].first, 7);
        EXPECT_NEAR(sent[i].second, degrees[i], 1e-4);
    }
    EXPECT_FLOAT_EQ(roll->getValue(), 0.25f);
    roll->setValueNotifyingHost(0.5f);
    page->drain();

    // The first preparation chooses the formats from the channel count and tells the page.
    ASSERT_TRUE(prepare(16));
    EXPECT_EQ(page->drain(), (std::vector<std::pair<int, double>>{{10, 1.0}, {9, 3.0}}));
    ASSERT_TRUE(prepare(9));
    EXPECT_EQ(page->drain(), (std::vector<std::pair<int, double>>{{10, 0.0}, {9, 2.0}}));
    ASSERT_TRUE(prepare(16));
    page->drain();

    // A restored state sends the parameters whose values change (Yaw to 90 degrees; Gain stays at 2 dB),
    // then properties 9 and 10.
    juce::XmlElement state("QLN_CONVERTER");
    state.setAttribute("YawRotation", 0.75);
    state.setAttribute("PitchRotation", 0.5);
    state.setAttribute("RollRotation", 0.5);
    state.setAttribute("Gain", 0.5);
    state.setAttribute("SPEAKER_LAYOUT", 2);
    state.setAttribute("INPUT_FORMAT", 1);
    juce::MemoryBlock bytes;
    juce::AudioProcessor::copyXmlToBinary(state, bytes);
    converter->setStateInformation(bytes.getData(), (int)bytes.getSize());
    EXPECT_EQ(page->drain(), (std::vector<std::pair<int, double>>{{5, 90.0}, {9, 1.0}, {10, 2.0}}));
    EXPECT_EQ(converter->getSpeakerLayout(), 2);
    EXPECT_EQ(converter->getInputFormat(), 1);
}

} // namespace
} // namespace QLN::ConverterTest
