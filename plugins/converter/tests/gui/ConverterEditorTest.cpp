// The converter's editor: the Part's size, the address of this instance's page, and xdg-open started with
// that address as one argument of its own.

#include "ReactUIConverter.h"
#include "converter/QLNConverter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{

TEST(ConverterEditorTest, TheEditorShowsThisInstancesPageAddressAndOpensIt)
{
    // A stand-in xdg-open, first on the path, keeps its arguments, each followed by '|'.
    const auto folder = juce::File::createTempFile("xdg");
    // createTempFile only picks an unused name and creates nothing, so the folder has to be made
    // before the script is written into it.
    folder.createDirectory();
    const auto record = folder.getChildFile("opened");
    const auto opener = folder.getChildFile("xdg-open");
    // The "\n" line ending keeps the #! line free of a carriage return, which would become part of
    // the interpreter's name.
    opener.replaceWithText("#!/bin/sh\nprintf '%s|' \"$@\" > '" + record.getFullPathName() + "'\n", false,
                           false, "\n");
    opener.setExecutePermission(true);
    ::setenv("PATH", (folder.getFullPathName().toStdString() + ":" + std::getenv("PATH")).c_str(), 1);

    auto converter = std::make_unique<QLN::Audio::QLNConverter>();
    // Declared after the converter, so it is destroyed first, even when the ASSERT below leaves
    // the test early.
    std::unique_ptr<juce::AudioProcessorEditor> editor{converter->createEditorIfNeeded()};
    auto* e = dynamic_cast<QLN::UI::ReactUIConverter*>(editor.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getWidth(), 370);
    EXPECT_EQ(e->getHeight(), 630);
    EXPECT_NE(converter->getUiInstanceIndex(), 0xFFFF);
    const juce::String expected =
        "http://127.0.0.1:" + juce::String(converter->getUiServerPort()) +
        "/converter/index.html?idx=" + juce::String(converter->getUiInstanceIndex());
    EXPECT_EQ(e->address, expected);
    // The index is written in decimal: 0xFFFF gives 65535, not -1.
    EXPECT_EQ(QLN::UI::ReactUIConverter::pageAddress(22222, 0xFFFF),
              "http://127.0.0.1:22222/converter/index.html?idx=65535");

    ASSERT_TRUE(e->openPage());
    // The script runs in a process of its own, so its record is polled for up to 300 x 10 ms = 3
    // s; a file not there yet reads as empty.
    for (int i = 0; i < 300 && !record.loadFileAsString().endsWith("|"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An address split in two would read "a|b|" and fail here, as does a timeout.
    EXPECT_EQ(record.loadFileAsString(), expected + "|") << "one argument, the address";

    const auto image = e->createComponentSnapshot(e->getLocalBounds());
    juce::FileOutputStream out(
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ombra_converter_editor.png"));
    // The stream opens an existing file at its end; rewinding and truncating replace the picture
    // of an earlier run instead of appending to it.
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
    // The processor must drop its pointer to the active editor before the unique_ptr deletes the
    // editor at the end of the scope.
    converter->editorBeingDeleted(editor.get());
    folder.deleteRecursively();
}

} // namespace
