#pragma once

// The panner over the 360-degree video: the whole sphere unrolled into a rectangle (azimuth across,
// elevation up and down) with the shared renderer's current frame behind it, a darkening veil, the grid and
// the sources' pucks. A puck's source can follow an object in the video through the tracker video reader.
// While no video is loaded it shows the video loader instead of the pucks.

#include <atomic>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include "editor/PannerUI.h"
#include "editor/SharedEquirectUi.h"
#include "editor/VideoQuad.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/ComboBox.h"
#include "ui/widgets/FileLoader.h"
#include "video/SharedGlRenderer.h"

namespace QLN
{
class TrackerOmbraPlayer;

/** The opacity of the veil over the video (0 to 100), shared by every equirectangular panner of the
    process and not saved. */
float& equirectOpacity();

class PannerEquirect : public PannerUI,
                       public juce::OpenGLRenderer,
                       public Slider::Listener,
                       public SharedGlRenderer::Client,
                       public juce::ComponentListener,
                       public juce::ChangeBroadcaster,
                       public SharedEquirectUi,
                       private juce::Timer
{
  public:
    /** The small card that says that tracking failed, with a close button. */
    class TrackerFailedDialog : public juce::Component, public juce::Button::Listener
    {
      public:
        TrackerFailedDialog();
        void paint(juce::Graphics& g) override;
        void resized() override;
        void buttonClicked(juce::Button*) override { setVisible(false); }
        CancelButton& getCloseButton() { return closeButton; }

      private:
        CancelButton closeButton;
    };

    /** The card in the top-left corner while no video is loaded: a video file, its stereo format and "Load".
        Before loading it checks that the player application and the media server library are installed;
        after loading it checks the video's codec. */
    class VideoLoader : public juce::Component,
                        public juce::Button::Listener,
                        public FileLoader::Listener,
                        public ComboBox::Listener,
                        private juce::Timer
    {
      public:
        VideoLoader();
        ~VideoLoader() override;

        void paint(juce::Graphics& g) override;
        void resized() override;
        void fileChanged(FileLoader*) override { updateLoadButton(); }
        void comboBoxChanged(ComboBox*, int, juce::String) override { updateLoadButton(); }
        void buttonClicked(juce::Button* button) override;
        void updateLoadButton();
        /** Back to no file and the first format, the button disabled. */
        void reset();

        /** The player application whose presence the loader checks. */
        static juce::File getPlayerApplicationFile();
        /** True when the media server library is missing or older than the one this suite needs; says so
            with a card and the downloads page. */
        static bool checkMediaPlayerMissing();
        /** The codec check: a warning card for a codec that is not recommended. Runs 100 ms after a load, and
            again every 100 ms while the media server still opens the file and describes no codec, for
            5 s at most; public for tests. */
        void checkCodec();
        /** A warning card of its own window. */
        static void showWarningCard(const juce::String& title, const juce::String& message);

        FileLoader& getFileLoader() { return fileLoader; }
        juce::TextButton& getLoadButton() { return loadButton; }
        ComboBox& getFormatCombo() { return formatCombo; }

        static constexpr int requiredMediaServerVersion = 20181205;

      private:
        void timerCallback() override;

        /** The ticks of a load's codec check that may still find no codec described. */
        static constexpr int codecCheckTicks = 50;
        int codecChecksLeft = 0;

        FileLoader fileLoader;
        juce::TextButton loadButton;
        ComboBox formatCombo;
    };

    explicit PannerEquirect(SpatialiserViewModel* model);
    ~PannerEquirect() override;

    juce::Point<float> aedToPoint(const Aed& aed) override;
    Aed pointToAed(juce::Point<float> p) override;
    bool controlsAzimuth() override { return true; }
    bool controlsElevation() override { return true; }
    bool controlsDistance() override { return false; }
    juce::String formatPuckLabel(const Aed& aed) override;
    void onRefresh() override;

    /** The panner view's "Tracking" switch: on, the selected puck's source follows its object. */
    void setTracking(bool on);
    bool isTrackerFailed() const { return trackerFailed.load(); }
    void showTrackerFailedDialog();
    /** The tracker lost its object: flags the failure and tells the listeners (any thread). */
    void reportTrackerFailure();
    int getTrackedSource() const { return trackedSource; }

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    void sliderValueChanged(Slider* slider) override;

    void setSharedContext(void* nativeContext) override;
    void attachContext() override;
    void detachContext() override;
    void videoFrameChanged() override;

    void componentVisibilityChanged(juce::Component& component) override;

    VideoLoader& getVideoLoader() { return videoLoader; }
    TrackerFailedDialog& getTrackerFailedDialog() { return trackerFailedDialog; }
    TrackerOmbraPlayer* getTrackerPlayer() { return trackerPlayer.get(); }
    juce::OpenGLContext& getContext() { return context; }
    /** A frame of the video, the quad's GL resources and the texture exist. */
    bool isVideoShowing();
    /** GL frames drawn with the video, for tests. */
    int getVideoDraws() const { return videoDraws.load(); }
    /** Called on the GL thread after each frame is drawn, with the context current; for tests. */
    std::function<void()> afterRender;

  private:
    void timerCallback() override;
    void applyTrackedBox(int source, juce::Rectangle<int> box);

    /** What renderOpenGL draws beside the video frame and the children, as the timer last asked it drawn. */
    struct DrawnState
    {
        bool videoShowing = false;
        float veilOpacity = -1.0f;
        bool gridShown = false;
        float viewportOffsetX = 0.0f;
        bool operator!=(const DrawnState& o) const
        {
            return videoShowing != o.videoShowing || veilOpacity != o.veilOpacity ||
                   gridShown != o.gridShown || viewportOffsetX != o.viewportOffsetX;
        }
    };

    juce::OpenGLContext context;
    std::shared_ptr<SharedGlRenderer> renderer;
    VideoQuad videoQuad;
    std::atomic<bool> glReady{false};
    juce::Viewport* enclosingViewport = nullptr;
    std::atomic<float> viewportOffsetX{0.0f};
    std::unique_ptr<TrackerOmbraPlayer> trackerPlayer;
    std::atomic<bool> trackerFailed{false};
    int trackedSource = -1;
    TrackerFailedDialog trackerFailedDialog;
    VideoLoader videoLoader;
    EquirectGrid overlay;
    std::atomic<int> videoDraws{0};
    std::atomic<int> width{0}, height{0};
    std::atomic<bool> gridShown{true};
    DrawnState drawn; // message thread
    // The renderer's texture changes as last asked drawn; the first pass always asks.
    std::atomic<std::uint32_t> drawnTextureChanges{~0u};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};
} // namespace QLN
