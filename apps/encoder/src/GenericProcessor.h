#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace QLN::EncoderApp
{

/** A small background job: prepare, process block by block with progress, finish, clean up, and tell the
    listeners how it ended. The front end runs it on a thread of its own (behind its progress window) or on
    the calling thread; cancel is a request flag read between blocks. */
class GenericProcessor
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void processingFinished(GenericProcessor* processor) = 0;
        virtual void processingFailed(GenericProcessor* processor, const juce::String& message);
    };

    virtual ~GenericProcessor() = default;

    /** prepare (false ends the run, nobody is told); blocks until done or cancelled; unless cancelled, finish
        and processingFinished (most recent listener first); cleanUp. A std::runtime_error from any step is
        logged ("! " + message), the partial output is discarded (never left behind half written) and
        processingFailed is called (most recent listener first). A cancelled run discards its output too and
        tells nobody. */
    void runNow();

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    void requestCancel() { cancelRequested.store(true); }
    bool isCancelRequested() const { return cancelRequested.load(); }
    /** The last progress value (0..1) the run reported. */
    double getProgressValue() const { return progress.load(); }
    bool wasPrepared() const { return prepared; }

  protected:
    virtual bool prepare() = 0;
    virtual void cleanUp() = 0;
    /** True when done. */
    virtual bool processNextBlock() = 0;
    virtual double getProgress() = 0;
    virtual void finish() {}
    /** Removes whatever output a failed or cancelled run has left. */
    virtual void discardOutput() {}

  private:
    juce::Array<Listener*> listeners;
    std::atomic<bool> cancelRequested{false};
    std::atomic<double> progress{0.0};
    bool prepared = false;
};

} // namespace QLN::EncoderApp
