#pragma once

#include "AudioFileOpener.h"
#include "Encoder.h"
#include "EncoderView.h"
#include "GenericProcessor.h"
#include "JobProgressWindow.h"
#include "OutputFormat.h"
#include "PrefPage.h"
#include "ui/app/AppHooks.h"
#include "ui/widgets/Footer.h"

#include <memory>
#include <vector>

/** The content of the encoder's window: the menu bar, the encoder form and the footer. It owns the loaded
    inputs and checks each as it is loaded, checks an Encode request before the save dialog opens, runs the
    encode of the chosen format on its own thread behind a progress window, and reports the outcome on the
    form. It also owns the preferences page and the .qln-to-WAV conversion of its menus. */
class MainContentComponent : public juce::Component,
                             public QLN::EncoderApp::EncoderView::Listener,
                             public QLN::EncoderApp::Encoder::Listener,
                             public QLN::EncoderApp::GenericProcessor::Listener,
                             public juce::MenuBarModel,
                             public juce::Timer
{
  public:
    MainContentComponent();
    ~MainContentComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The form's listener.
    void spatialFileChanged(QLN::EncoderApp::EncoderView* view, const juce::File& file) override;
    void headlockedFileChanged(QLN::EncoderApp::EncoderView* view, const juce::File& file) override;
    void videoChooserOpening(QLN::EncoderApp::EncoderView* view) override;
    void videoFileChanged(QLN::EncoderApp::EncoderView* view, const juce::File& file) override;
    void startEncode(QLN::EncoderApp::EncoderView* view, const juce::File& output) override;
    void validateEncodeRequest(QLN::EncoderApp::EncoderView* view, bool& proceed) override;

    // The encoder's and the converter's listener (called on their threads).
    void encoderFinished(QLN::EncoderApp::Encoder* encoder) override;
    void encoderFailed(QLN::EncoderApp::Encoder* encoder, const juce::String& message) override;
    void processingFinished(QLN::EncoderApp::GenericProcessor* processor) override;
    void processingFailed(QLN::EncoderApp::GenericProcessor* processor, const juce::String& message) override;

    // The menu bar.
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;

    /** The ffmpeg program: the system's, else the one in the suite's FFmpeg folder; found reports whether it
        exists. */
    juce::File findFfmpeg(bool& found);

    QLN::EncoderApp::EncoderView& getView() { return view; }
    QLN::EncoderApp::PrefPage& getPrefPage() { return *prefPage; }
    juce::MenuBarComponent& getMenuBar() { return menuBar; }
    QLN::EncoderApp::JobProgressWindow* getProgressWindow() { return progress.get(); }
    bool hasSpatialInput() const { return spatialReader != nullptr; }
    bool hasHeadlockedInput() const { return headlockedReader != nullptr; }
    /** True while an encode or a conversion runs. */
    bool isBusy() const { return progress != nullptr; }
    /** The progress the last job reported before it ended (0..1), and whether it was cancelled. */
    double getLastJobProgress() const { return lastJobProgress; }
    bool wasLastJobCancelled() const { return lastJobCancelled; }
    /** Jobs started so far. */
    int getJobsStarted() const { return jobsStarted; }

  private:
    void runJob(std::function<void()> run, std::function<void()> cancel, std::function<double()> poll = {});
    void convertQlnFile();
    void showMessageLater(const juce::String& text, int type);

    juce::SharedResourcePointer<AppHooks> hooks;
    QLN::EncoderApp::EncoderView view;
    std::vector<QLN::EncoderApp::OutputFormat> formats;
    std::unique_ptr<QLN::EncoderApp::Encoder> encoder;
    std::unique_ptr<juce::AudioFormatReader> spatialReader, headlockedReader;
    QLN::EncoderApp::AudioFileOpener opener;
    juce::String videoPath;
    int videoLayout = 1;
    int spatialFormat = 1;
    std::unique_ptr<QLN::EncoderApp::PrefPage> prefPage;
    QLN::QLNFooter footer;
    std::unique_ptr<QLN::EncoderApp::GenericProcessor> converter;
    std::unique_ptr<juce::FileChooser> qlnChooser;
    std::unique_ptr<QLN::EncoderApp::JobProgressWindow> progress;
    juce::MenuBarComponent menuBar;
    // Made on the message thread; the jobs' threads copy it to post their reports.
    juce::Component::SafePointer<MainContentComponent> self{this};
    double lastJobProgress = 0.0;
    bool lastJobCancelled = false;
    int jobsStarted = 0;
};
