#pragma once

// What the launcher reads of a video: whether FFmpeg can open it and with which codec, and whether it is
// a Matroska file of the suite's encoder, with the focus settings that file carries.

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace QLN::Player
{

/** The folder the launcher loads FFmpeg's libraries from: $OMBRA_FFMPEG_FOLDER when set, else the
    system's own libraries (the empty string) when they load, else the shared FFmpeg installation's folder. */
std::string ffmpegFolder();

/** The focus settings the encoder stored in a Matroska file. */
struct FocusSettings
{
    bool enabled = false;
    float widthDegrees = 0.0f;
    float offFocusLevelDb = 0.0f;
};

/** The verdict on a codec description (FFmpeg's one-line stream description). */
struct CodecVerdict
{
    enum Kind
    {
        recommended,    ///< ProRes, DNxHD or CineForm
        unsupported,    ///< two tokens or fewer
        notRecommended, ///< any other codec; codecName holds it, first character upper-cased
    };
    Kind kind = unsupported;
    juce::String codecName;
};

CodecVerdict judgeCodecDescription(const juce::String& description);

/** True when the path ends in ".mkv" (lower case) and its container metadata holds a key beginning with
    "Ombra" (any case). False when FFmpeg cannot be loaded or the file not opened. */
bool hasOmbraMetadata(const char* ffmpegBinFolder, const char* path);

/** The focus settings of the key's document (root element / "audio" / "focus"); empty when the document is
    not well formed or lacks either element. */
std::optional<FocusSettings> parseFocusDocument(const juce::String& xml);

/** The focus settings stored in a suite Matroska file (same tests as hasOmbraMetadata); empty otherwise. */
std::optional<FocusSettings> readFocusSettings(const char* ffmpegBinFolder, const char* path);

/** The result of the video check, for the notification card. */
struct VideoCheckResult
{
    enum Kind
    {
        suiteMatroska, ///< accepted without comment: the card is left as it is
        recommended,   ///< the card is hidden
        warning,       ///< message as a warning, with the documentation link when withLink
        error,         ///< message as an error
    };
    Kind kind = error;
    juce::String message;
    bool withLink = false;
};

inline const juce::String kOpenErrorMessage("Error: Unable to open the file and parse the codec.");
inline const juce::String kUnsupportedMessage("This file format is not supported.");
inline const juce::String kNotRecommendedSuffix(" is not a recommended codec.");
inline const juce::String kDocumentationLinkText("Read the documentation.");
inline const juce::String
    kFfmpegMissingMessage("Error: FFmpeg could not be loaded, so the video cannot be checked.");

/** Opens the video with the media server's decoder (4 threads, at most 3840 x 2160) and judges it. */
VideoCheckResult checkVideo(const std::string& ffmpegBinFolder, const std::string& path);

} // namespace QLN::Player
