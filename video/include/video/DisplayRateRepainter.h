#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <optional>

namespace QLN
{

/** Repaints an OpenGL context once per frame of the display: what continuous repainting gives where the swap
    of buffers waits for the display. Where it does not (software OpenGL, a virtual X server), a continuously
    repainting context renders and swaps as fast as the shared render thread runs, thousands of times a
    second, and every swap holds the X display that the message thread needs for its own events.

    The requests come from a timer on the message thread, the thread on which the context is attached and
    detached, so that no request meets a context that is going away. */
class DisplayRateRepainter : private juce::Timer
{
  public:
    explicit DisplayRateRepainter(juce::OpenGLContext& context);
    ~DisplayRateRepainter() override;

    /** Message thread: repaints from now on, at the rate of the display that shows the component. */
    void start(const juce::Component& component);
    void stop();

    /** The length of a frame of the display that shows the component (the main display when it shows on
        none), in whole milliseconds. Message thread. */
    static int framePeriodMs(const juce::Component* component);
    /** The same for a refresh rate; 60 Hz when the display tells none or an implausible one. */
    static int framePeriodMs(std::optional<double> refreshHz);

  private:
    void timerCallback() override;

    juce::OpenGLContext& context;
};

} // namespace QLN
