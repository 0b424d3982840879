// The preferences page and the settings file: values kept across a restart, a broken file replaced by the
// defaults with a notice, and the update check's answer in the form's overlay.

#include "MainContentComponent.h"
#include "PrefPage.h"

#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "ui/services/Settings.h"

#include <gtest/gtest.h>

namespace
{
class Preferences : public ::testing::Test
{
  protected:
    juce::File settingsFile() const { return makeSettingsOptions("Ombra Encoder").getDefaultFile(); }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder = makeTempFolder("encprefs");
    ScopedEnv config{"XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName()};
};
} // namespace

TEST_F(Preferences, PathsAndSwitchSurviveARestart)
{
    const auto python = folder.getChildFile("python");
    const auto mp4box = folder.getChildFile("MP4Box");
    python.replaceWithText("#!/bin/sh\n");
    mp4box.replaceWithText("#!/bin/sh\n");
    {
        QLN::EncoderApp::PrefPage page(nullptr);
        page.loadDefaults();
        // A fresh file gets the defaults, and the switch is on.
        EXPECT_EQ(juce::String("/usr/bin/python3"), page.getPythonPath());
        EXPECT_TRUE(page.getUpdatesToggle().getToggleState());
        // What the user picks in the dialog is written at once; the switch when the page goes.
        page.getPythonLoader().setFile(python, true);
        page.getMp4boxLoader().setFile(mp4box, true);
        page.getUpdatesToggle().setToggleState(false, juce::dontSendNotification);
        EXPECT_EQ(python.getFullPathName(), page.getPythonPath());
    }
    ASSERT_TRUE(settingsFile().existsAsFile());
    {
        QLN::EncoderApp::PrefPage page(nullptr);
        page.loadDefaults();
        EXPECT_EQ(python.getFullPathName(), page.getPythonPath());
        EXPECT_EQ(mp4box.getFullPathName(), page.getMp4boxPath());
        EXPECT_FALSE(page.getUpdatesToggle().getToggleState());
        EXPECT_TRUE(page.getSettingsNotice().isEmpty());
    }
    // A python path that names no file is kept (the Encode check reports it); an MP4Box path that names
    // none is replaced by a default.
    python.deleteFile();
    mp4box.deleteFile();
    {
        QLN::EncoderApp::PrefPage page(nullptr);
        page.loadDefaults();
        EXPECT_EQ(python.getFullPathName(), page.getPythonPath());
        EXPECT_NE(mp4box.getFullPathName(), page.getMp4boxPath());
    }
}

TEST_F(Preferences, BrokenSettingsFileGivesDefaultsAndANotice)
{
    for (const char* broken : {"<?xml version=\"1.0\"?><PROPERTIES><VALUE name=", "\x01\x02garbage\xff", ""})
    {
        settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE(settingsFile().replaceWithData(broken, std::strlen(broken)));
        const auto kept = settingsFile().getSiblingFile(settingsFile().getFileName() + ".broken");
        kept.deleteFile();
        {
            MainContentComponent window;
            auto& page = window.getPrefPage();
            if (std::strlen(broken) == 0)
            {
                // An empty file holds no settings; nothing to say.
                EXPECT_TRUE(page.getSettingsNotice().isEmpty());
                continue;
            }
            EXPECT_TRUE(page.getSettingsNotice().contains("could not be read")) << broken;
            EXPECT_EQ(page.getSettingsNotice(), window.getView().getMessageCard().getMessage());
            EXPECT_EQ(juce::String("/usr/bin/python3"), page.getPythonPath());
            EXPECT_TRUE(page.getUpdatesToggle().getToggleState());
            EXPECT_TRUE(kept.existsAsFile()) << "the unreadable file is kept for the user";
            juce::MemoryBlock keptBytes;
            kept.loadFileAsData(keptBytes);
            EXPECT_EQ(juce::MemoryBlock(broken, std::strlen(broken)), keptBytes);
        }
        // The next start reads the file the first one wrote.
        QLN::EncoderApp::PrefPage page(nullptr);
        EXPECT_TRUE(page.getSettingsNotice().isEmpty()) << broken;
        EXPECT_EQ(juce::String("/usr/bin/python3"), page.getPythonPath());
    }
}
