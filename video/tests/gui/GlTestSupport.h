#pragma once

// Test support for the OpenGL tests: a window whose context runs jobs on its GL thread, an off-screen
// colour and depth target to draw into and read back, message pumping and test videos made with ffmpeg.

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace VideoTest
{

/** Runs the message loop until the predicate holds or the time is up; true when it held. */
bool pumpUntil(const std::function<bool()>& done, int timeoutMs);

/** A small window carrying an OpenGL context; jobs run on its GL thread with the context current. */
class GlWindow : public juce::Component, private juce::OpenGLRenderer
{
  public:
    GlWindow(int width, int height);
    ~GlWindow() override;

    /** Runs the job on the GL thread and waits for it (the message loop keeps running); false on time-out. */
    bool run(const std::function<void()>& job, int timeoutMs = 20000);

    juce::OpenGLContext context;

  private:
    void newOpenGLContextCreated() override {}
    void renderOpenGL() override {}
    void openGLContextClosing() override {}
};

/** An off-screen RGBA colour target with a depth buffer, made and used on one GL thread. */
class OffscreenTarget
{
  public:
    OffscreenTarget(int width, int height);
    ~OffscreenTarget();
    /** Draws into it from now on, with the viewport over all of it. */
    void bind();
    void unbind();
    /** All pixels, RGBA, bottom row first. */
    std::vector<std::uint8_t> read() const;

    const int width, height;

  private:
    juce::uint32 frameBuffer = 0, colour = 0, depth = 0;
};

/** RGBA of pixel (x, y from the top) in a read-back image. */
juce::Colour pixelAt(const std::vector<std::uint8_t>& rgba, int width, int height, int x, int yFromTop);

/** The test video's frames: 256 x 128 BGRA, 30 frames per second. The top 32 rows carry the frame number
    in 8 blocks of 32 pixels (white for a set bit, lowest bit on the left); below, the left half is
    kLeftColour and the right half kRightColour. */
constexpr int kVideoWidth = 256;
constexpr int kVideoHeight = 128;
constexpr int kVideoFps = 30;
const juce::Colour kLeftColour(200, 40, 10);
const juce::Colour kRightColour(20, 90, 230);
std::vector<std::uint8_t> testFrame(int frame);
/** The frame number shown in an image of the test video (RGBA, bottom row first, same size). */
int decodeFrameNumber(const std::vector<std::uint8_t>& rgba, int width, int height);

/** Writes `seconds` of the test video as lossless FFV1 (BGRA) with ffmpeg; false when ffmpeg failed. */
bool makeTestVideo(const juce::File& file, int seconds);

/** A unique name for this test process's media block. */
std::string uniqueBlockName();

/** Points the renderer at the test build of the media server library and at this process's own block. */
void useTestMediaServer();

} // namespace VideoTest

namespace VideoTest
{

/** A second process with a pipe to its standard input and one from its standard output. */
class HelperProcess
{
  public:
    explicit HelperProcess(const std::vector<std::string>& argv);
    ~HelperProcess();
    bool running() const { return pid > 0; }
    void writeLine(const std::string& line);
    /** The next line of its output, or empty after the time-out or at its end. */
    std::string readLine(int timeoutMs);
    /** SIGKILL, then waits for it. */
    void kill();

  private:
    int pid = -1;
    int input = -1, output = -1;
    std::string pending;
};

} // namespace VideoTest
