#pragma once

// A view of the spatialiser shown in its own window on the test display, bound to a live spatialiser
// processor whose host notifications are recorded.

#include <dirent.h>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "LiveSpatialiser.h"
#include "SyntheticInput.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestProcessor.h"
#include "ui/look/LookAndFeel.h"

// How many events of a kind ('v' value, 'b' gesture begin, 'e' gesture end) reached the host for a parameter.
inline int countEvents(const HostRecorder& host, char kind, int index)
{
    int n = 0;
    for (const auto& e : host.events)
        n += e.kind == kind && e.index == index ? 1 : 0;
    return n;
}

namespace guitest
{
// Runs the message loop in 10 ms steps until the condition holds or about `ms` have passed; whether it held.
template <typename Condition> bool pumpUntil(Condition condition, int ms = 5000)
{
    for (int waited = 0; waited < ms; waited += 10)
    {
        if (condition())
            return true;
        SyntheticInput::pump(10);
    }
    return condition();
}

// How many threads this process has now.
inline int threadCount()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task"))
    {
        while (const dirent* e = ::readdir(d))
            n += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(d);
    }
    return n;
}
} // namespace guitest

// Views drawn in the suite's look, with helpers to show them and to read their pixels.
class ViewFixture : public ::testing::Test
{
  protected:
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel(&lf); }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }

    // Puts `view` on the desktop at `area` (screen pixels) and lets it come up.
    static void show(juce::Component& view, juce::Rectangle<int> area)
    {
        view.setBounds(area);
        view.addToDesktop(0);
        view.setVisible(true);
        SyntheticInput::pump(200);
    }

    // Keeps an image beside the test binary for looking at.
    static void saveImage(const juce::Image& image, const juce::String& name)
    {
        const auto file = juce::File(OMBRA_EDITOR_TEST_OUTPUT).getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(image, out);
    }

    static bool near(juce::Colour a, juce::Colour b, int tolerance = 12)
    {
        return std::abs(a.getRed() - b.getRed()) <= tolerance &&
               std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
               std::abs(a.getBlue() - b.getBlue()) <= tolerance;
    }
    // Pixels in `area` within `tolerance` of `colour`.
    static int count(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour,
                     int tolerance = 12)
    {
        int n = 0;
        area = area.getIntersection(image.getBounds());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += near(image.getPixelAt(x, y), colour, tolerance) ? 1 : 0;
        return n;
    }

    QLN::LookAndFeel lf;
};

// A view bound to a live spatialiser processor whose host notifications are recorded.
class EditorFixture : public ViewFixture
{
  protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        processor.addListener(&host);
    }
    void TearDown() override
    {
        processor.removeListener(&host);
        ViewFixture::TearDown();
    }
    ~EditorFixture() override
    {
        live.reset();
        tempFolder.deleteRecursively();
    }

    // The shell's UI server writes its address into $TMPDIR: a folder of this test's own.
    juce::File tempFolder{makeTempFolder("ombra-editor-test")};
    ScopedEnv tmpdir{"TMPDIR", tempFolder.getFullPathName()};
    // The editor's crash hooks look for a crash log in the user's settings folder: one of this test's own.
    ScopedEnv configHome{"XDG_CONFIG_HOME", tempFolder.getChildFile("config").getFullPathName()};
    std::unique_ptr<LiveSpatialiser> live = std::make_unique<LiveSpatialiser>();
    QLN::Audio::QLNSpatialiser& processor = live->processor;
    QLN::ProcessorViewModel& model = live->model;
    HostRecorder host;
};
