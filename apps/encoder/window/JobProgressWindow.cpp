/*
 * Runs a job's functions behind a progress window, skipping those left empty. start() launches the
 * thread and, for a job with poll, a 100 ms timer that feeds report(). Cancel reaches the job
 * through the thread's exit signal, so job.cancel has to work while job.run is still busy.
 */
#include "JobProgressWindow.h"

#include "ui/constants/Palette.h"

#include <algorithm>
#include <cmath>

namespace QLN::EncoderApp
{

JobProgressWindow::JobProgressWindow(const juce::String& status, Job jobIn)
    : juce::ThreadWithProgressWindow({}, true, true, 10000), job(std::move(jobIn))
{
    setStatusMessage(status);
    if (auto* window = getAlertWindow())
    {
        window->setColour(juce::AlertWindow::backgroundColourId, Palette::cardHeaderGrey);
        window->setColour(juce::AlertWindow::textColourId, juce::Colours::white);
    }
    addListener(this);
}

JobProgressWindow::~JobProgressWindow()
{
    // The timer goes first, since its tick uses job. Once the listener is removed, stopThread no
    // longer calls job.cancel: an owner that wants a running job cancelled must call stopThread
    // before deleting the window.
    poller.stopTimer();
    removeListener(this);
    stopThread(10000);
}

void JobProgressWindow::start()
{
    launchThread(juce::Thread::Priority::normal);
    if (job.poll)
    {
        poller.tick = [this] { report(job.poll(), "Processing.."); };
        poller.startTimer(100);
    }
}

void JobProgressWindow::report(double value, const juce::String& stage)
{
    const double shown = std::clamp(value, 0.0, 1.0);
    setProgress(shown);
    lastProgress.store(shown);
    // Rounding down keeps 100 % for a finished job: 0.999 shows as 99 %.
    setStatusMessage(stage.substring(0, 1).toUpperCase() + stage.substring(1) + ": " +
                     juce::String(static_cast<int>(std::floor(shown * 100.0))) + " %");
}

void JobProgressWindow::run()
{
    if (job.run)
        job.run();
}

void JobProgressWindow::exitSignalSent()
{
    if (job.cancel)
        job.cancel();
}

void JobProgressWindow::threadComplete(bool userPressedCancel)
{
    if (job.done)
        job.done(userPressedCancel);
}

} // namespace QLN::EncoderApp
