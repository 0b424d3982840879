#pragma once

#include "ui/widgets/Cards.h"
#include "ui/widgets/FileLoader.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ToggleButton.h"

#include <memory>

namespace QLN::EncoderApp
{

/** The preferences page: the paths of Python (for the spatial-media injector) and MP4Box, and the
    automatic update check, kept in the application's settings file. A settings file that cannot be read
    is moved aside (".broken" added to its name) and the defaults are used; getSettingsNotice says so. */
class PrefPage : public juce::Component, public QLN::FileLoaderWithLabel::Listener
{
  public:
    explicit PrefPage(juce::Component* owner);
    ~PrefPage() override;

    juce::String getPythonPath();
    juce::String getMp4boxPath();
    void setPythonPath(const juce::String& path);
    void setMp4boxPath(const juce::String& path);
    void loadDefaults();
    void showPreferences();
    /** Empty unless the settings file could not be read at start. */
    juce::String getSettingsNotice() const { return settingsNotice; }

    void fileChanged(QLN::FileLoaderWithLabel* loader) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    QLN::FileLoaderWithLabel& getPythonLoader() { return pythonLoader; }
    QLN::FileLoaderWithLabel& getMp4boxLoader() { return mp4boxLoader; }
    QLN::ToggleButton& getUpdatesToggle() { return updatesToggle; }
    juce::DialogWindow* getDialog() { return dialog.get(); }
    juce::PropertiesFile& getSettings() { return *settings.getUserSettings(); }

  private:
    juce::ApplicationProperties settings;
    juce::String settingsNotice;
    juce::Component* owner;
    QLN::HeightAdaptiveCard dependenciesCard;
    QLN::Label dependenciesTitle;
    QLN::FileLoaderWithLabel pythonLoader;
    QLN::FileLoaderWithLabel mp4boxLoader;
    QLN::HeightAdaptiveCard updatesCard;
    QLN::Label updatesTitle;
    QLN::ToggleButton updatesToggle;
    std::unique_ptr<juce::DialogWindow> dialog;
};

} // namespace QLN::EncoderApp
