/*
 * Judges a video in two independent ways: by the codec description the decoder reports and by a
 * metadata key in the Matroska container. checkVideo() opens the file with the decoder first, then
 * looks for the key, and weighs the codec only when there is no key. readFocusSettings() takes the
 * key's value further and parses it as XML. Exceptions from loading FFmpeg are caught here and
 * become an empty result or an error message.
 */
#include "VideoCheck.h"

#include "FfmpegApi.h"
#include "VideoFileDecoder.h"
#include "ui/services/Ffmpeg.h"

#include <dlfcn.h>

#include <cstdlib>
#include <exception>

namespace QLN::Player
{

namespace
{

// Case matters: "a.mkv" passes, "a.MKV" doesn't.
bool endsInMkv(const char* path)
{
    if (path == nullptr)
        return false;
    const std::string p(path);
    return p.size() >= 4 && p.compare(p.size() - 4, 4, ".mkv") == 0;
}

// The value of the container's first key that begins with "Ombra" (any case); empty when there is none,
// when the file does not open or FFmpeg does not load.
std::optional<std::string> ombraKey(const char* folder, const char* path)
{
    try
    {
        FfmpegApi api(folder != nullptr ? folder : "");
        // Newer FFmpeg releases no longer have this function, so the pointer may be null.
        if (api.av_register_all != nullptr)
            api.av_register_all();
        AVFormatContext* context = nullptr;
        // On failure FFmpeg leaves no context behind, so there is nothing to close.
        if (api.avformat_open_input(&context, path, nullptr, nullptr) != 0)
            return std::nullopt;
        std::optional<std::string> value;
        // The suffix flag makes "Ombra" match as a prefix, and without the match-case flag the
        // comparison ignores case. The entry belongs to the context, so its text is copied before
        // the input is closed.
        if (const AVDictionaryEntry* entry =
                api.av_dict_get(context->metadata, "Ombra", nullptr, AV_DICT_IGNORE_SUFFIX))
            value = entry->value != nullptr ? entry->value : "";
        api.avformat_close_input(&context);
        return value;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

// Only the first character after leading white space counts: "true", " Yes" and "1" are true,
// while "on" and an empty text are false.
bool readBoolean(const juce::String& text)
{
    const juce::String trimmed = text.trimStart();
    return trimmed.isNotEmpty() && juce::String("1tTyY").containsChar(trimmed[0]);
}

} // namespace

std::string ffmpegFolder()
{
    // Unlike the player program's variable, this one is taken even when it is set to nothing.
    if (const char* folder = std::getenv("OMBRA_FFMPEG_FOLDER"))
        return folder;
    // The library is opened only to see whether it loads, and closed again at once.
    if (void* probe = ::dlopen(FfmpegApi::kLibraryNames[0], RTLD_LAZY | RTLD_LOCAL))
    {
        ::dlclose(probe);
        return {};
    }
    return getFfmpegBinFolder();
}

CodecVerdict judgeCodecDescription(const juce::String& description)
{
    CodecVerdict verdict;
    // Searched anywhere in the text and before the tokens are counted, so a description of only
    // two words that names ProRes is still recommended.
    for (const char* codec : {"prores", "dnxhd", "cineform"})
        if (description.containsIgnoreCase(codec))
        {
            verdict.kind = CodecVerdict::recommended;
            return verdict;
        }
    juce::StringArray tokens;
    tokens.addTokens(description, " \t\r\n", "\"");
    if (tokens.size() <= 2)
    {
        verdict.kind = CodecVerdict::unsupported;
        return verdict;
    }
    verdict.kind = CodecVerdict::notRecommended;
    // The codec name is the second token: "Video: h264 (High)" has three tokens and yields "H264".
    // The count above guarantees that this token exists.
    const juce::String name = tokens[1];
    verdict.codecName = name.substring(0, 1).toUpperCase() + name.substring(1);
    return verdict;
}

bool hasOmbraMetadata(const char* ffmpegBinFolder, const char* path)
{
    // The ending is tested first, so FFmpeg isn't loaded for other files. A key with an empty
    // value still counts as present.
    return endsInMkv(path) && ombraKey(ffmpegBinFolder, path).has_value();
}

std::optional<FocusSettings> parseFocusDocument(const juce::String& xml)
{
    const auto root = juce::parseXML(xml);
    if (root == nullptr)
        return std::nullopt;
    // The root element's own name isn't checked.
    const auto* audio = root->getChildByName("audio");
    const auto* focus = audio != nullptr ? audio->getChildByName("focus") : nullptr;
    if (focus == nullptr)
        return std::nullopt;
    FocusSettings settings;
    // A missing attribute reads as off or as 0, so a focus element without attributes still gives
    // settings rather than an empty result.
    settings.enabled = readBoolean(focus->getStringAttribute("enabled"));
    settings.widthDegrees = static_cast<float>(focus->getDoubleAttribute("focusWidthDegrees", 0.0));
    settings.offFocusLevelDb = static_cast<float>(focus->getDoubleAttribute("offFocusLevelDB", 0.0));
    return settings;
}

std::optional<FocusSettings> readFocusSettings(const char* ffmpegBinFolder, const char* path)
{
    if (!endsInMkv(path))
        return std::nullopt;
    const auto value = ombraKey(ffmpegBinFolder, path);
    if (!value)
        return std::nullopt;
    return parseFocusDocument(juce::String::fromUTF8(value->c_str()));
}

VideoCheckResult checkVideo(const std::string& ffmpegBinFolder, const std::string& path)
{
    VideoCheckResult result;
    juce::String description;
    try
    {
        // The decoder lives only inside the try block: its description is copied out, and the
        // decoder is gone before the metadata test opens the file again.
        VideoFileDecoder decoder(ffmpegBinFolder, 4);
        if (!decoder.open(path, 3840, 2160))
        {
            result.kind = VideoCheckResult::error;
            result.message = kOpenErrorMessage;
            return result;
        }
        description = juce::String::fromUTF8(decoder.getCodecDescription().c_str());
    }
    catch (const std::exception&)
    {
        // The libraries did not load (the loader names the missing one); the check cannot run.
        result.kind = VideoCheckResult::error;
        result.message = kFfmpegMissingMessage;
        return result;
    }
    // Comes before the codec verdict, so a file of the suite's own encoder never gets a codec
    // warning.
    if (hasOmbraMetadata(ffmpegBinFolder.c_str(), path.c_str()))
    {
        result.kind = VideoCheckResult::suiteMatroska;
        return result;
    }
    const CodecVerdict verdict = judgeCodecDescription(description);
    switch (verdict.kind)
    {
    case CodecVerdict::recommended:
        result.kind = VideoCheckResult::recommended;
        break;
    case CodecVerdict::unsupported:
        result.kind = VideoCheckResult::warning;
        result.message = kUnsupportedMessage;
        break;
    case CodecVerdict::notRecommended:
        result.kind = VideoCheckResult::warning;
        result.message = verdict.codecName + kNotRecommendedSuffix;
        result.withLink = true;
        break;
    }
    return result;
}

} // namespace QLN::Player
