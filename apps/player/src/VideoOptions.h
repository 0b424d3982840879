#pragma once

// The launcher's file, format and clock choices, and the discovery of the DAW clock services that fills the
// clock selector.

#include "ServiceRegistry.h"

#include "ui/widgets/Cards.h"
#include "ui/widgets/ComboBox.h"
#include "ui/widgets/FileLoader.h"
#include "ui/widgets/Label.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace QLN
{

class VideoOptions : public juce::Component,
                     public FileLoaderWithLabel::Listener,
                     public juce::ChangeBroadcaster
{
  public:
    /** The DNS-SD type the control plug-in publishes its clock under. */
    static constexpr const char* kClockServiceType = "_osc._udp,ombrasono-clock";

    VideoOptions();
    /** Stops the browse and waits for its thread before anything of the form goes. */
    ~VideoOptions() override;

    bool hasVideoFile() const;
    bool hasAudioFile() const;
    juce::String getVideoPath() const;
    juce::String getAudioArgument() const;
    juce::String getVrEnabledArgument() const;
    juce::String getStereoModeArgument() const;
    /** The selected clock service; empty when nothing is selected or the selection has just vanished. */
    std::unique_ptr<Zeroconf::Service> getSelectedClockService() const;

    bool isStandalone() const { return standalone; }
    void setStandalone(bool shouldBeStandalone) { standalone = shouldBeStandalone; }

    juce::File getVideoFile() const { return videoFile; }
    juce::File getAudioFile() const { return audioFile; }

    void resized() override;
    void fileChanged(FileLoaderWithLabel* loader) override;

    FileLoaderWithLabel& getVideoLoader() { return videoLoader; }
    FileLoaderWithLabel& getAudioLoader() { return audioLoader; }
    ComboBox& getStereoFormat() { return stereoFormat; }
    ComboBox& getDisplayMode() { return displayMode; }
    ComboBox& getClockSelector() { return clockSelector; }
    HeightAdaptiveCard& getClockCard() { return clockCard; }
    HeightAdaptiveCard& getAudioCard() { return audioCard; }
    Zeroconf::ServiceRegistry& getServices() { return services; }
    /** How many times the browse refilled the selector (for the tests). */
    int getRefillCount() const { return refills.load(); }
    /** Whether the browse thread is running (for the tests). */
    bool isBrowsing() const;

  private:
    class BrowseThread;
    void browseReply(juce::Thread& thread, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                     DNSServiceErrorType errorCode, const char* name, const char* type, const char* domain);

    Label videoTitle{{}, "VIDEO"};
    FileLoaderWithLabel videoLoader{"Load or drop video file", "*.mov;*.mp4;*.mkv", "Video file", false};
    ComboBox stereoFormat;
    ComboBox displayMode;
    HeightAdaptiveCard videoCard;
    juce::File audioFile;
    juce::SharedResourcePointer<juce::TooltipWindow> tooltipWindow;
    Label audioTitle{{}, ".QLN"};
    FileLoaderWithLabel audioLoader{"Load .qln file", "*.qln", ".qln file", false};
    HeightAdaptiveCard audioCard;
    juce::File videoFile;
    bool standalone = false;
    Label clockTitle{{}, "TIMECODE SOURCE"};
    ComboBox clockSelector;
    HeightAdaptiveCard clockCard;
    Zeroconf::ServiceRegistry services;
    std::atomic<int> refills{0};
    std::unique_ptr<BrowseThread> browseThread; // last: stopped first
};

} // namespace QLN
