/*
 * Clears the way for an output file, asking first through a replaceable question that is shared
 * under a lock.
 */
#include "OverwriteConfirmation.h"

#include <mutex>

namespace QLN::EncoderApp
{
namespace
{
std::mutex questionLock;
OverwriteQuestion& currentQuestion()
{
    static OverwriteQuestion question;
    return question;
}
} // namespace

void setOverwriteQuestion(OverwriteQuestion question)
{
    std::lock_guard<std::mutex> lock(questionLock);
    currentQuestion() = std::move(question);
}

bool deleteExisting(const juce::File& file)
{
    if (file.isDirectory())
        file.deleteRecursively();
    else if (file.existsAsFile())
        file.deleteFile();
    // The disk is looked at again, so a failed deletion gives false and a file that never existed
    // gives true.
    return !file.exists();
}

bool confirmOverwrite(const juce::File& file, bool ask)
{
    if (!file.exists())
        return true;
    if (ask)
    {
        // The question is copied so that the lock is free while the user is answering.
        OverwriteQuestion question;
        {
            std::lock_guard<std::mutex> lock(questionLock);
            question = currentQuestion();
        }
        if (question && !question(file))
            return false;
    }
    return deleteExisting(file);
}

} // namespace QLN::EncoderApp
