/*
 * Turns a file into a JUCE audio reader by trying the registered formats, and in the second form
 * of open() also scans the reader's metadata for a sign of Pro Tools.
 */
#include "AudioFileOpener.h"

#include "QlnAudioFormat.h"

namespace QLN::EncoderApp
{

AudioFileOpener::AudioFileOpener()
{
    manager.registerBasicFormats();
    // The manager takes ownership of the format object; false keeps it from becoming the default
    // format.
    manager.registerFormat(new QlnAudioFormat(), false);
}

juce::AudioFormatReader* AudioFileOpener::open(const juce::File& file)
{
    if (!file.existsAsFile())
        return nullptr;
    return manager.createReaderFor(file);
}

juce::AudioFormatReader* AudioFileOpener::open(const juce::File& file, bool& fromProTools)
{
    // Cleared before the file is opened, so a failed open never leaves the caller's old value
    // standing.
    fromProTools = false;
    juce::AudioFormatReader* reader = open(file);
    if (reader == nullptr)
        return nullptr;
    const auto& metadata = reader->metadataValues;
    if (metadata.size() > 0)
    {
        juce::Logger::writeToLog("Metadata in: " + file.getFileName());
        for (int i = 0; i < metadata.size(); ++i)
        {
            const auto key = metadata.getAllKeys()[i];
            const auto value = metadata.getAllValues()[i];
            juce::Logger::writeToLog(key + " : " + value);
            if (key == "bwav originator" && value == "Pro Tools")
                fromProTools = true;
        }
    }
    else
        juce::Logger::writeToLog("No metadata in: " + file.getFileName());
    return reader;
}

} // namespace QLN::EncoderApp
