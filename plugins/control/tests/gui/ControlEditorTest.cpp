#include "ControlEditor.h"
#include "ControlPlugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

TEST(ControlEditorTest, TheEditorNamesThisInstancesPageAndOpensItWithXdgOpen)
{
    // A stand-in xdg-open first on the path records what it was given.
    const auto folder = juce::File::createTempFile("xdg");
    folder.createDirectory();
    const auto record = folder.getChildFile("opened");
    const auto opener = folder.getChildFile("xdg-open");
    opener.replaceWithText("#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.getFullPathName() + "'\n", false, false, "\n");
    opener.setExecutePermission(true);
    const std::string path = folder.getFullPathName().toStdString() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);

    std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
    auto& plugin = dynamic_cast<QLN::Audio::ControlPlugin&>(*processor);
    std::unique_ptr<juce::AudioProcessorEditor> editor{processor->createEditorIfNeeded()};
    auto* e = dynamic_cast<QLN::Audio::ControlEditor*>(editor.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getWidth(), 380);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(e->getHeight(), std::min(800, static_cast<int>(display->userArea.getHeight() * 0.8)));
    const juce::String expected = "http://127.0.0.1:" + juce::String(QLN::PluginShell::get()->getUIServerPort()) +
                                  "/controller/index.html?idx=" + juce::String(plugin.getUiInstanceIndex());
    EXPECT_EQ(e->address, expected);
    EXPECT_NE(plugin.getUiInstanceIndex(), 0xFFFF);

    ASSERT_TRUE(e->openPage());
    for (int i = 0; i < 300 && !record.loadFileAsString().endsWith("|"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(record.loadFileAsString(), expected + "|") << "one argument, the address";

    auto image = e->createComponentSnapshot(e->getLocalBounds());
    juce::FileOutputStream out(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ombra_control_editor.png"));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
    processor->editorBeingDeleted(editor.get());
    folder.deleteRecursively();
}

} // namespace
