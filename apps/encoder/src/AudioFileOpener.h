#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace QLN::EncoderApp
{

/** Opens the encoder's input files: the formats JUCE registers by default (WAV first) and the suite's
    ".qln" files. */
class AudioFileOpener
{
  public:
    AudioFileOpener();

    /** A new reader for the file (the caller owns it), or null. */
    juce::AudioFormatReader* open(const juce::File& file);

    /** The same; also logs the reader's metadata ("Metadata in: " + name and one "key : value" line per
       entry, or "No metadata in: " + name) and sets fromProTools when an entry "bwav originator" holds
       exactly "Pro Tools". */
    juce::AudioFormatReader* open(const juce::File& file, bool& fromProTools);

  private:
    juce::AudioFormatManager manager;
};

} // namespace QLN::EncoderApp
