#include "ControlEditor.h"
#include "ControlPlugin.h"
#include "pluginshell/UIStatus.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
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
    opener.replaceWithText("#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.getFullPathName() + "'\n", false,
                           false, "\n");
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
    const juce::String expected =
        "http://127.0.0.1:" + juce::String(QLN::PluginShell::get()->getUIServerPort()) +
        "/controller/index.html?idx=" + juce::String(plugin.getUiInstanceIndex());
    EXPECT_EQ(e->address, expected);
    EXPECT_NE(plugin.getUiInstanceIndex(), 0xFFFF);

    ASSERT_TRUE(e->openPage());
    for (int i = 0; i < 300 && !record.loadFileAsString().endsWith("|"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(record.loadFileAsString(), expected + "|") << "one argument, the address";

    auto image = e->createComponentSnapshot(e->getLocalBounds());
    juce::FileOutputStream out(
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ombra_control_editor.png"));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
    processor->editorBeingDeleted(editor.get());
    folder.deleteRecursively();
}

TEST(ControlEditorTest, WithoutAUiServerThePlugInWaitsNoMoreThanHalfASecondAndItsEditorStillOpens)
{
    // The UI links of this process all run on one loop thread, made by the first link. It is made here from
    // a thread moved into a network namespace of its own (whose loopback interface is down), so the links
    // cannot reach the shell's UI server, which listens in the process's namespace.
    bool isolated = false;
    std::thread(
        [&]
        {
            if (::unshare(CLONE_NEWNET) != 0)
                return;
            isolated = true;
            QLN::UI::Client first("127.0.0.1", 9, QLN::UI::Client::Callbacks{}, 1);
        })
        .join();
    if (!isolated)
        GTEST_SKIP() << "needs a network namespace of its own (root with CAP_SYS_ADMIN)";

    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
    auto* plugin = dynamic_cast<QLN::Audio::ControlPlugin*>(processor.get());
    ASSERT_NE(plugin, nullptr) << "a placeholder instead of the live plug-in";
    std::unique_ptr<juce::AudioProcessorEditor> editor{processor->createEditorIfNeeded()};
    ASSERT_NE(editor, nullptr);
    editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible(true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(editor->isShowing());
    // The failed connection is known at once and the plug-in does not wait again for its link (its client
    // waits half a second at most); the rest is room for a loaded machine.
    EXPECT_LT(seconds, 1.5);

    EXPECT_EQ(plugin->getUiInstanceIndex(), 0xFFFF);
    auto* e = dynamic_cast<QLN::Audio::ControlEditor*>(editor.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(plugin->getUiBinding()->getStatus(), static_cast<int>(QLN::UI::Status::ConnectFailed));
    EXPECT_NE(QLN::PluginShell::get()->getUIServerPort(), 0) << "the server itself runs";
    EXPECT_EQ(e->address, "http://127.0.0.1:" + juce::String(QLN::PluginShell::get()->getUIServerPort()) +
                              "/controller/index.html?idx=65535");
    EXPECT_EQ(e->addressLabel.getText(), e->address);

    auto image = e->createComponentSnapshot(e->getLocalBounds());
    juce::FileOutputStream out(juce::File::getSpecialLocation(juce::File::tempDirectory)
                                   .getChildFile("ombra_control_editor_without_server.png"));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
    processor->editorBeingDeleted(editor.get());
    editor.reset();
}

} // namespace
