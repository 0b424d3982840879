/*
 * Runs a job's steps in a fixed order on the calling thread, publishing progress through an atomic
 * so that another thread can poll it or request a cancel.
 */
#include "GenericProcessor.h"

#include <stdexcept>

namespace QLN::EncoderApp
{

void GenericProcessor::Listener::processingFailed(GenericProcessor*, const juce::String&) {}

void GenericProcessor::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void GenericProcessor::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void GenericProcessor::runNow()
{
    try
    {
        prepared = prepare();
        if (!prepared)
            return;
        // The block call comes first, so one block runs even if cancel was requested beforehand; a
        // cancel during the last block still skips finish.
        while (!processNextBlock() && !isCancelRequested())
            progress.store(getProgress());
        if (!isCancelRequested())
        {
            finish();
            progress.store(1.0);
            // Counting down lets a listener remove itself inside the callback without another
            // being skipped.
            for (int i = listeners.size(); --i >= 0;)
                listeners.getUnchecked(i)->processingFinished(this);
        }
        cleanUp();
        if (isCancelRequested())
            discardOutput();
    }
    catch (const std::runtime_error& e)
    {
        const juce::String message = juce::String::fromUTF8(e.what());
        juce::Logger::writeToLog("! " + message);
        discardOutput();
        for (int i = listeners.size(); --i >= 0;)
            listeners.getUnchecked(i)->processingFailed(this, message);
    }
}

} // namespace QLN::EncoderApp
