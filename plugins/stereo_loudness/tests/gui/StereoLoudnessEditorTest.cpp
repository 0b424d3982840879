/*
 * Checks the pixel layout and texts of two plug-in editors, one made through the plug-in factory
 * and one by Noop. Each test casts its editor to the concrete type, compares sizes, child bounds
 * and text, then renders it to a PNG in the temp directory. The first test also checks one
 * rendered pixel.
 */
#include "StereoLoudnessEditor.h"
#include "StereoLoudness.h"
#include "plugincommon/Noop.h"
#include "ui/look/Logos.h"

#include <gtest/gtest.h>

#include <memory>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

juce::Image snapshot(juce::Component& c, const juce::String& name)
{
    auto image = c.createComponentSnapshot(c.getLocalBounds());
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name + ".png");
    // FileOutputStream appends to an existing file, so an image left by an earlier run would stay
    // in front of the new one.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
    return image;
}

TEST(StereoLoudnessEditorTest, TheEditorShowsLogoDescriptionAndFooterAtItsSize)
{
    std::unique_ptr<juce::AudioProcessor> processor{createPluginFilter()};
    std::unique_ptr<juce::AudioProcessorEditor> editor{processor->createEditorIfNeeded()};
    auto* e = dynamic_cast<QLN::Audio::StereoLoudnessEditor*>(editor.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getWidth(), 410);
    EXPECT_EQ(e->getHeight(), 200);
    EXPECT_EQ(e->logo.getBounds(), juce::Rectangle<int>(15, 20, 380, 20));
    EXPECT_EQ(e->card.getPosition(), juce::Point<int>(15, 50));
    EXPECT_EQ(e->footer.getBounds(), juce::Rectangle<int>(15, 160, 380, 40));
    EXPECT_EQ(e->description.getParentComponent(), &e->card);
    EXPECT_TRUE(e->card.getLocalBounds().contains(e->description.getPosition()));
    EXPECT_TRUE(e->description.getText().startsWith("This plugin is intentionally blank"));
    EXPECT_TRUE(e->card.isTitleHidden());

    const auto image = snapshot(*e, "ombra_stereo_loudness_editor");
    // Logo, card and footer all start at x = 15, so (2, 2) lies outside them and shows the
    // editor's background.
    EXPECT_EQ(image.getPixelAt(2, 2).getRed(), 26);
    // The processor must forget its active editor before the editor dies, which JUCE asserts;
    // editor is declared last and so is destroyed first.
    processor->editorBeingDeleted(editor.get());
}

TEST(StereoLoudnessEditorTest, ThePlaceholderEditorSaysToRemoveTheInstance)
{
    QLN::Audio::Noop<QLN::StereoLoudnessLogo> noop;
    std::unique_ptr<juce::AudioProcessorEditor> editor{noop.createEditor()};
    auto* e = dynamic_cast<QLN::Audio::Noop<QLN::StereoLoudnessLogo>::NoopEditor*>(editor.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->getWidth(), 400);
    EXPECT_EQ(e->getHeight(), 200);
    EXPECT_EQ(e->logo.getBounds(), juce::Rectangle<int>(140, 10, 245, 48));
    // The label fills the rest of the height: 48 + 152 = 200.
    EXPECT_EQ(e->label.getBounds(), juce::Rectangle<int>(0, 48, 400, 152));
    EXPECT_EQ(e->label.getText(),
              "There must be only one plugin of this type in the session.\nPlease remove this instance");
    EXPECT_EQ(e->label.getFont().getHeight(), 36.0f);
    snapshot(*e, "ombra_noop_editor");
    noop.editorBeingDeleted(editor.get());
}

} // namespace
