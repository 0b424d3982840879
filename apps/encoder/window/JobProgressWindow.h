#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>

namespace QLN::EncoderApp
{

/** A job on its own thread behind a modal progress window with a Cancel button: the bar, and a status line
    with the job's stage and percentage. Cancel asks the job to stop (the cancel function) and waits up to
    10 s for the thread. `done` runs on the message thread once the thread has ended. */
class JobProgressWindow : public juce::ThreadWithProgressWindow, private juce::Thread::Listener
{
  public:
    struct Job
    {
        std::function<void()> run;    // on the job's thread
        std::function<void()> cancel; // from any thread
        std::function<void(bool cancelled)> done;
        // For jobs that do not report: their progress (0..1), read on the message thread.
        std::function<double()> poll;
    };

    JobProgressWindow(const juce::String& status, Job job);
    ~JobProgressWindow() override;

    /** Shows the window and starts the thread. */
    void start();
    /** From the job's thread: the bar (0..1) and the status line "<stage>: <percent> %". */
    void report(double progress, const juce::String& stage);

    juce::AlertWindow* getWindow() { return getAlertWindow(); }
    /** The last progress reported (0..1). */
    double getLastProgress() const { return lastProgress.load(); }

  private:
    void run() override;
    void threadComplete(bool userPressedCancel) override;
    void exitSignalSent() override;

    // Polls a job that does not report, on the message thread.
    struct Poller : juce::Timer
    {
        std::function<void()> tick;
        void timerCallback() override { tick(); }
    };

    Job job;
    std::atomic<double> lastProgress{0.0};
    Poller poller;
};

} // namespace QLN::EncoderApp
