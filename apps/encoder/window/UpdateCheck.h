#pragma once

// The update check: fetch the version document over HTTPS (with a time-out, redirects to https only), and
// turn it into what the form's overlay shows.

#include <juce_core/juce_core.h>

namespace QLN::EncoderApp::UpdateCheck
{
// Settings: the version document's address (https:), and an extra certificate file (PEM) trusted for it
// besides the system's authorities; empty for none.
extern const char* const urlKey;    // "update_url"
extern const char* const caFileKey; // "update_ca_file"

// "3.3.1" reads 331, "3.4" reads 340, a beta ("3.3.1b") 0.001 less; text that is no number reads 0.
double versionNumber(const juce::String& version);

struct Fetch
{
    bool ok = false;    // a 2xx answer was read whole
    juce::String body;  // the answer's text
    juce::String error; // why not, for the log
};

// GET of an https: address, at most 64 KiB, within timeoutMs; redirects are followed to https: only.
Fetch fetch(const juce::String& url, const juce::String& caFile, int timeoutMs);

// What the overlay shows; nothing when text is empty.
struct Answer
{
    juce::String text;
    juce::String buttonText;
    juce::String link; // an https: link or empty
};

// The answer to a fetch: an announcement when the remote version is newer; "up to date" and "failed"
// only when asked for.
Answer evaluate(const Fetch& fetched, const juce::String& localVersion, bool showIfUpToDate,
                bool showIfFailed);

// The time-out of the fetch.
constexpr int timeoutMs = 5000;
} // namespace QLN::EncoderApp::UpdateCheck
