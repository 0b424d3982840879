#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/LookAndFeel.h"

// Tests of widgets drawn in the suite's look: the look-and-feel is the default while a test runs.
class SuiteLookFixture : public ::testing::Test
{
  protected:
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel(&lf); }
    void TearDown() override { juce::LookAndFeel::setDefaultLookAndFeel(nullptr); }
    // Asynchronous notifications (change messages, menus, clicks) arrive while the message loop runs.
    static void pump(int ms = 100) { juce::MessageManager::getInstance()->runDispatchLoopUntil(ms); }

    QLN::LookAndFeel lf;
};
