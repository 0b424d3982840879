/*
 * Helpers with which the encoder tests make input files and measure output files. Audio is held as
 * one float vector per channel, so what readWav returns can go channel by channel into
 * toneAmplitude and rms, and writeWav takes the same shape. readOggPages keeps the page structure
 * that a decoder would hide, and run starts outside programs for checks with other tools.
 */
#include "AudioCheck.h"

#include "TestSupport.h"

#include <ogg/ogg.h>

#include <cmath>

namespace EncoderTest
{

Audio readWav(const juce::File& file)
{
    Audio audio;
    juce::WavAudioFormat wav;
    // The reader takes over the stream; the true has the stream deleted when the file cannot be
    // opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return audio;
    audio.rate = reader->sampleRate;
    audio.bitsPerSample = reader->bitsPerSample;
    audio.metadata = reader->metadataValues;
    const int n = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), n);
    reader->read(&buffer, 0, n, 0, true, true);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
    return audio;
}

double toneAmplitude(const std::vector<float>& x, double f, double rate, size_t start, size_t length)
{
    double ss = 0, sc = 0, s2 = 0, c2 = 0, cs = 0;
    for (size_t i = start; i < start + length && i < x.size(); ++i)
    {
        // The phase counts from sample 0 of x, not from start; this does not alter the amplitude,
        // and the window need not hold whole periods because the fit includes the cross term cs.
        const double w = 2.0 * juce::MathConstants<double>::pi * f * static_cast<double>(i) / rate;
        const double s = std::sin(w), c = std::cos(w);
        ss += x[i] * s;
        sc += x[i] * c;
        s2 += s * s;
        c2 += c * c;
        cs += s * c;
    }
    // Solve [s2 cs; cs c2] [a; b] = [ss; sc].
    const double det = s2 * c2 - cs * cs;
    // An empty range, or f = 0 where each sine is 0, leaves the system without a unique solution.
    if (det <= 0)
        return 0;
    const double a = (ss * c2 - sc * cs) / det;
    const double b = (sc * s2 - ss * cs) / det;
    // The phase drops out here: a = 0.3 and b = 0.4 give an amplitude of 0.5.
    return std::sqrt(a * a + b * b);
}

double rms(const std::vector<float>& x, size_t start, size_t length)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = start; i < start + length && i < x.size(); ++i, ++n)
        sum += static_cast<double>(x[i]) * x[i];
    // n counts the samples really present, so a range reaching past the end is not diluted by
    // missing ones.
    return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(n));
}

void writeWav(const juce::File& file, const std::vector<std::vector<float>>& channels, double rate, int bits)
{
    // JUCE's output stream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.release(), rate, static_cast<unsigned>(channels.size()), bits, {}, 0));
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    // The first channel sets the length, so the others must be at least as long. The header is
    // completed when the writer is destroyed on return.
    writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()),
                                 static_cast<int>(channels.empty() ? 0 : channels[0].size()));
}

std::vector<OggPage> readOggPages(const juce::File& file)
{
    std::vector<OggPage> pages;
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes in as one buffer, so the loop below never needs to feed more. It stops
    // at the end of the data, and also at the first damaged stretch, where pageout returns -1.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.getSize()));
    std::memcpy(buffer, bytes.getData(), bytes.getSize());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.getSize()));
    ogg_stream_state stream;
    bool streamReady = false;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1)
    {
        if (!streamReady)
        {
            // The stream takes the serial number of the first page; pages of another stream are
            // still listed, but without packets.
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streamReady = true;
        }
        OggPage p;
        p.beginOfStream = ogg_page_bos(&page) != 0;
        p.endOfStream = ogg_page_eos(&page) != 0;
        p.continued = ogg_page_continued(&page) != 0;
        p.granule = ogg_page_granulepos(&page);
        p.sequence = static_cast<int>(ogg_page_pageno(&page));
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        // A packet spread over several pages comes out once its last part is in, and so is stored
        // with the page it ends on.
        while (ogg_stream_packetout(&stream, &packet) == 1)
            p.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
        pages.push_back(std::move(p));
    }
    if (streamReady)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return pages;
}

int run(const std::vector<std::string>& argv, std::string* output)
{
    const ProgramResult result =
        runProgram(argv, {}, juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString());
    // The two streams are joined one after the other, so their order in time is lost.
    if (output != nullptr)
        *output = result.out + result.err;
    return result.exitCode;
}

} // namespace EncoderTest
