/*
 * Connects the encoder's form to an owner that fills it, listens to it and reads the choices back.
 * The owner sets a Listener, passes in the names for the lists, and answers the callbacks through
 * showMessage and the setters. Spatial format, video layout and output format name are copies
 * updated by comboBoxChanged, whereas the toggles and sliders are read directly from their
 * widgets. Selections made while filling the lists are delivered later by the message loop, so the
 * copies follow with a delay.
 */
#pragma once

#include "ui/look/Logos.h"
#include "ui/widgets/Cards.h"
#include "ui/widgets/ComboBox.h"
#include "ui/widgets/ErrorOverlay.h"
#include "ui/widgets/FileLoader.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/NotificationCard.h"
#include "ui/widgets/Slider.h"
#include "ui/widgets/ToggleButton.h"

#include <utility>
#include <vector>

namespace QLN::EncoderApp
{

/** The form inside the encoder's window: output format, spatial input with its format, optional head-locked
    stereo, video with its layout, focus settings and the Encode button, stacked as cards in a scrolling
    area under the logo, with a message card at the bottom. It keeps the user's choices, enables cards to
    match the output format and tells its one listener about file changes and the Encode button. */
class EncoderView : public juce::Component,
                    public QLN::FileLoaderWithLabel::Listener,
                    public QLN::FileSaverButton::Listener,
                    public QLN::ComboBox::Listener
{
  public:
    // Each callback passes the view, so the listener can call showMessage or read choices while
    // handling it. The file callbacks for spatial audio and video also come when the format or
    // layout changes, so the file may be the same as before or not chosen yet.
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void spatialFileChanged(EncoderView* view, const juce::File& file) = 0;
        virtual void headlockedFileChanged(EncoderView* view, const juce::File& file) = 0;
        virtual void videoChooserOpening(EncoderView* view) = 0;
        virtual void videoFileChanged(EncoderView* view, const juce::File& file) = 0;
        // Comes once the user has chosen the output file.
        virtual void startEncode(EncoderView* view, const juce::File& output) = 0;
        // proceed arrives as false; the file chooser opens only if the listener sets it to true.
        virtual void validateEncodeRequest(EncoderView* view, bool& proceed) = 0;
    };

    using NameList = std::vector<std::pair<int, juce::String>>;

    // Also reads the settings and, if they say so, runs the update check before returning.
    EncoderView();
    ~EncoderView() override;

    // The pointer is not owned: the listener must outlive the view or be replaced with nullptr.
    // Events that occur while none is set are not repeated later.
    void setListener(Listener* l) { listener = l; }
    void setSpatialFormatNames(const NameList& names);
    void setVideoLayoutNames(const NameList& names);
    void addOutputFormatSection(const juce::StringArray& names, const juce::String& heading, bool clearFirst);

    // Gives the number from the name table, not the id in the box, which is the position plus one.
    int getSpatialFormat() const { return spatialFormat; }
    int getVideoLayout() const { return videoLayout; }
    juce::String getOutputFormatName() const { return outputFormatName; }
    bool isFromProTools() const { return fromProToolsToggle.getToggleState(); }
    // Sends no notification, so setting the toggle from code does not look like a click.
    void setFromProTools(bool on) { fromProToolsToggle.setToggleState(on, juce::dontSendNotification); }
    void setSaveWildcard(const juce::String& wildcard);
    void setVideoWildcard(const juce::String& wildcard);
    bool getFocusEnabled() { return focusToggle.getNormalisedValue() != 0.0; }
    double getFocusSize() const { return focusSizeSlider.getValue(); }
    double getOffFocusLevel() const { return offFocusSlider.getValue(); }

    /** Empty text hides the message card; else the card shows the text with its type (0 success, 1 warning,
        2 error). */
    void showMessage(const juce::String& text, int type);
    void updateFocusControls();
    // The flags decide whether "up to date" and failure are shown; an available update is shown
    // either way.
    void checkForUpdates(bool showIfUpToDate, bool showIfFailed);
    // Not const, because it lays the form out again to get a current height.
    int getContentHeight();

    void resized() override;
    void paint(juce::Graphics& g) override;

    // FileLoaderWithLabel, FileSaverButton and ComboBox listeners.
    void fileChanged(QLN::FileLoaderWithLabel* loader) override;
    void fileLoaderButtonClicked(QLN::FileLoaderWithLabel* loader) override;
    void saverButtonClicked(QLN::FileSaverButton*, bool& showChooser) override;
    void fileToSaveChosen(QLN::FileSaverButton*, juce::File chosen) override;
    void comboBoxChanged(QLN::ComboBox* box, int selectedItemIndex, juce::String itemText) override;

    // The parts, for the window's tests.
    QLN::ComboBox& getOutputFormatBox() { return outputFormatBox; }
    QLN::ComboBox& getSpatialFormatBox() { return spatialFormatBox; }
    QLN::ComboBox& getLayoutBox() { return layoutBox; }
    QLN::ToggleButton& getFromProToolsToggle() { return fromProToolsToggle; }
    QLN::FileLoaderWithLabel& getSpatialLoader() { return spatialLoader; }
    QLN::FileLoaderWithLabel& getHeadlockedLoader() { return headlockedLoader; }
    QLN::FileLoaderWithLabel& getVideoLoader() { return videoLoader; }
    QLN::ToggleButton& getFocusToggle() { return focusToggle; }
    QLN::Slider& getFocusSizeSlider() { return focusSizeSlider; }
    QLN::Slider& getOffFocusSlider() { return offFocusSlider; }
    QLN::HeightAdaptiveCard& getHeadlockedCard() { return headlockedCard; }
    QLN::HeightAdaptiveCard& getVideoCard() { return videoCard; }
    QLN::NotificationCard& getMessageCard() { return messageCard; }
    QLN::ErrorOverlay& getOverlay() { return overlay; }
    QLN::FileSaverButton& getEncodeButton() { return encodeButton; }
    juce::Viewport& getViewport() { return viewport; }
    // Answers from the view's own list, which setWarning keeps in step with the highlights it
    // sets.
    bool hasWarningHighlight(QLN::FileLoaderWithLabel& loader) const;

  private:
    void setWarning(QLN::FileLoaderWithLabel& loader);

    QLN::EncoderLogo logo;
    QLN::NotificationCard messageCard;
    QLN::ErrorOverlay overlay;

    QLN::HeightAdaptiveCard outputCard;
    QLN::Label outputTitle;
    QLN::ComboBox outputFormatBox;

    QLN::HeightAdaptiveCard spatialCard;
    QLN::Label spatialTitle;
    QLN::ComboBox spatialFormatBox;
    QLN::ToggleButton fromProToolsToggle;
    QLN::FileLoaderWithLabel spatialLoader;

    QLN::HeightAdaptiveCard headlockedCard;
    QLN::Label headlockedTitle;
    QLN::FileLoaderWithLabel headlockedLoader;

    QLN::HeightAdaptiveCard videoCard;
    QLN::Label videoTitle;
    QLN::ComboBox layoutBox;
    QLN::FileLoaderWithLabel videoLoader;

    QLN::HeightAdaptiveCard focusCard;
    QLN::ToggleButton focusToggle;
    QLN::Slider focusSizeSlider;
    QLN::Slider offFocusSlider;

    // Declared before the viewport that shows it, so it is destroyed after it.
    juce::Component content;
    juce::Viewport viewport;
    QLN::FileSaverButton encodeButton;
    // Without a parent the tips open as windows of their own, after 700 ms.
    juce::TooltipWindow tooltips{nullptr, 700};

    Listener* listener = nullptr;
    // Has no default here; the constructor sets it.
    int spatialFormat;
    int videoLayout = 1;
    // Empty until the first output format selection has been delivered.
    juce::String outputFormatName;
    // Holds each loader at most once; the pointers refer to members and stay valid as long as the
    // view.
    juce::Array<QLN::FileLoaderWithLabel*> highlighted;
};

} // namespace QLN::EncoderApp
