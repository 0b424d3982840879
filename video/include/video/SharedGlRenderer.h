#pragma once

#include "video/HeldVideoFrame.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QLN
{

class IServer;
class IClient;
struct MediaServerLibrary;

/** The one video renderer of a process. It loads the media server library at run time, hosts a media server
    and a client inside the process, and on its own OpenGL thread seeks the server to the playback time,
    reads the matching frame from the media block and uploads it into one texture. Views that show the
    video register as clients: their contexts share objects with the renderer's, so they all draw the same
    texture, and they are told when a new frame is in it.

    The texture holds the frame's B, G, R, A bytes as they come (red and blue swapped): clients swap them
    back when they sample it.

    The renderer renders once per frame of the display (see DisplayRateRepainter), asked by a timer thread of
    its own, so that the video does not wait for the message thread. */
class SharedGlRenderer : public juce::OpenGLRenderer,
                         public juce::Component,
                         public juce::ChangeBroadcaster,
                         public std::enable_shared_from_this<SharedGlRenderer>,
                         private juce::HighResolutionTimer
{
  public:
    /** A view that draws the video texture in its own OpenGL context. */
    class Client
    {
      public:
        virtual ~Client() = default;
        /** Set this native context as the shared context of the client's own context, before it is
            attached. */
        virtual void setSharedContext(void* nativeContext) = 0;
        /** Attach the client's context to its component. */
        virtual void attachContext() = 0;
        /** Detach the client's context. */
        virtual void detachContext() = 0;
        /** A new (or cleared) frame is in the texture; repaint. Called under the renderer's client lock:
            never add or remove a client from here. */
        virtual void videoFrameChanged() = 0;
    };

    /** The name of the video texture; 0 while there is none. Clients read it on their GL thread. */
    class VideoTexture
    {
      public:
        juce::uint32 getTextureID() const { return id.load(); }

      private:
        friend class SharedGlRenderer;
        std::atomic<juce::uint32> id{0};
        int width = 0, height = 0; // the defined image size, on the renderer's GL thread
    };

    /** The frame in the texture (see HeldVideoFrame). */
    using HeldFrame = HeldVideoFrame;

    /** Told on the renderer's GL thread whenever the held frame changed; the held frame then has its pixels.
        It is told under the held frame's lock: note the change and read the frame later (readHeldFrame),
        never from inside heldFrameChanged. */
    class FrameReceiver
    {
      public:
        virtual ~FrameReceiver() = default;
        virtual void heldFrameChanged() = 0;
    };

    /** The playback time in seconds, asked once per rendered frame on the renderer's GL thread; a value that
        is not finite leaves the server where it is. */
    using PlaybackClock = std::function<double()>;

    ~SharedGlRenderer() override;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    /** Message thread. The client is attached to a context that shares with the renderer's shortly after. */
    void addClient(Client* client);
    /** Message thread; the client is detached by its owner. */
    void removeClient(Client* client);

    const VideoTexture& getTexture() const { return texture; }
    /** A server exists and has been asked to open a file. */
    bool isVideoLoaded();
    /** Opens the file in the process's media server (made when there is none yet) with a stereo layout
        (0 mono, 1 over-under, 2 side by side). */
    void loadVideo(const juce::File& file, int stereoLayout);
    /** Destroys the media server; clients keep the last picture. */
    void closeVideo();
    std::string getLoadedVideoPath();
    /** The open video's codec description from the media server; empty without a server, while it still
        opens the file, or when it gives none. */
    std::string getCodecDescription();
    /** The stereo layout the server's opener passed (0 mono, 1 over-under, 2 side by side). */
    int getStereoLayout() const { return stereoLayout.load(); }
    /** Whether the renderer holds a media client at the moment (it drops one whose server is gone and makes
        a new one on a later frame). Any thread. */
    bool hasMediaClient() const { return mediaClientPresent.load(); }
    /** The frame in the texture, -1 when none. */
    std::int64_t getHeldFrameIndex() const { return heldIndex.load(); }
    /** Counts the changes of the texture: each upload, each new or deleted texture. A client that drew the
        texture at this count has nothing new to draw from it (the renderer tells its clients on every frame
        while it has no media client). Any thread. */
    std::uint32_t getTextureChanges() const { return textureChanges.load(); }

    /** Calls the reader with the held frame while nothing can change it. */
    void readHeldFrame(const std::function<void(const HeldFrame&)>& reader);
    /** Message thread; null to stop. */
    void setFrameReceiver(FrameReceiver* receiver);

    /** The window that shows the video on its own: made on the first show with the breakout view as its
        content, hidden by its close button. Message thread. */
    void setWindowVisible(bool show);
    bool isWindowVisible() const;
    juce::DocumentWindow* getWindow() const { return window.get(); }
    /** What the renderer asks of the view it shows beyond being a component: the action of its own close
        button, and its part of the plug-in state. */
    class BreakoutContent
    {
      public:
        virtual ~BreakoutContent() = default;
        virtual void setOnClose(std::function<void()> onClose) = 0;
        virtual void saveState(juce::XmlElement& element) = 0;
        virtual void restoreState(const juce::XmlElement& element) = 0;
    };
    /** The view the window shows; the window sizes itself to it. Made once, on the first show. A view that
        is a BreakoutContent too gets the close action and its share of the state. */
    using ViewFactory = std::function<std::unique_ptr<juce::Component>()>;
    /** The window, given the action of its close button. */
    using WindowFactory = std::function<std::unique_ptr<juce::DocumentWindow>(std::function<void()> onClose)>;
    /** Empty factories give a plain view and window. */
    static void setBreakoutViewFactory(ViewFactory factory, WindowFactory windowFactory = {});
    /** True while the view factory runs: what it makes must not keep the renderer alive, as the renderer
        owns it. Message thread. */
    bool isMakingBreakoutView() const { return makingBreakoutView; }
    /** The view, once made. */
    juce::Component* getBreakoutView() const { return breakoutView.get(); }

    /** Starts the headset viewer (the player program in slave mode) for the loaded video's stereo layout,
        after stopping one that runs. The program is the setting "headset_viewer_path" of the spatialiser's
        settings, else Client/Orbviewer in the player's folder. Message thread. */
    void launchHeadsetView();
    /** Kills the viewer and waits up to 10 s for its end. */
    void stopHeadsetView();
    bool isHeadsetViewRunning() const { return headsetRunning; }
    /** The viewer's program and its arguments as launchHeadsetView starts it. */
    juce::StringArray headsetViewCommand() const;

    /** Writes the loaded video and the window's placement into the plug-in's state element. */
    void saveState(juce::XmlElement& element);
    /** Restores them: the window (hidden) at its place when that lies on a display, the video when it differs
        from the loaded one. */
    void restoreState(const juce::XmlElement& element);

    /** Where the process's renderer takes the playback time from, handed by whoever owns it (the spatialiser
        hands the plug-in shell's playback time); empty, the time stays at 0. Any thread. */
    static void setPlaybackClock(PlaybackClock clock);
    /** The playback time the renderer follows now: the handed clock's, 0 without one; not finite when the
        clock has none to give. Any thread. */
    static double getPlaybackSeconds();

  private:
    friend std::shared_ptr<SharedGlRenderer> getSharedGlRenderer();
    SharedGlRenderer();

    void reattach();
    /** Asks the context for a frame; runs while the context is attached. */
    void hiResTimerCallback() override;
    void attachClients();
    void notifyClients();
    std::vector<Client*> clientList();
    bool upload(const std::uint8_t* pixels, int width, int height);
    void handOverHeldFrame();
    /** Forgets the held frame, so that the next frame reads it from the block again (with a new reader,
        which starts at the oldest slot). Under the held-frame lock. */
    void forgetHeldFrame();
    /** Replaces the media client by a new one from the library (none when that fails). */
    void createClient();
    void dropClient();

    juce::OpenGLContext context;
    VideoTexture texture;
    std::mutex clientMutex;
    std::vector<Client*> clients;
    std::mutex stateMutex; // the loaded path
    std::string loadedPath;
    std::atomic<int> stereoLayout{0};
    std::unique_ptr<MediaServerLibrary> library;
    std::mutex serverMutex; // creation and destruction of the server (message thread) against its use (GL)
    std::unique_ptr<IServer> server;
    std::unique_ptr<IClient> client; // the renderer's GL thread only, once the context runs
    std::atomic<bool> mediaClientPresent{false};
    std::mutex heldMutex;
    HeldFrame held;
    std::atomic<std::int64_t> heldIndex{-1};
    std::atomic<std::uint32_t> textureChanges{0};
    std::atomic<bool> needsUpload{false};
    std::atomic<bool> rereadHeldFrame{false}; // the held frame has no pixels: read it from the block again
    FrameReceiver* frameReceiver = nullptr;   // guarded by heldMutex
    bool onDesktop = false;

    void createWindow();
    void closeWindow();
    BreakoutContent* breakoutContent() const;
    bool makingBreakoutView = false;
    std::unique_ptr<juce::Component> breakoutView;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::ChildProcess headsetViewer;
    bool headsetRunning = false;
};

/** The process's renderer, created on first use; it lives while anyone holds it. Message thread. */
std::shared_ptr<SharedGlRenderer> getSharedGlRenderer();
/** The live renderer, or empty; never creates one. */
std::shared_ptr<SharedGlRenderer> findSharedGlRenderer();

} // namespace QLN
