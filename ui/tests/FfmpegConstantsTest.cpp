/*
 * Fixes the texts, dialog colour, archive name and folder layout used for fetching ffmpeg. The
 * folder test points an environment variable at a temporary folder and expects the paths to be
 * built beneath it.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "ConstantsSecondUnit.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "ui/services/Ffmpeg.h"

namespace
{
TEST(FfmpegConstants, TextsAndColour)
{
    const std::pair<juce::String, const char*> texts[] = {
        {Ffmpeg::exeName, "ffmpeg"},
        {Ffmpeg::statusDownloading, "Downloading...."},
        {Ffmpeg::resultCancelled, "User Cancelled"},
        {Ffmpeg::resultFailed, "Download Failed"},
        {Ffmpeg::resultNotFound, "File not found"},
        {Ffmpeg::resultBadArchive, "Bad archive"},
        {Ffmpeg::resultNoStream, "Could not create download stream"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(t.first, t.second);
    EXPECT_EQ(Ffmpeg::dialogBackground, juce::Colour(46, 48, 48));
    // The archive is named after the folder, so a change to folderName carries over to the archive
    // name and the download address.
    EXPECT_EQ(Ffmpeg::archiveName, Ffmpeg::folderName + ".zip");
    // The archive name follows the base address directly.
    EXPECT_EQ(Ffmpeg::downloadUrl("https://downloads.example.com/ffmpeg/"),
              "https://downloads.example.com/ffmpeg/" + Ffmpeg::archiveName);
    // Each source file holds its own copy.
    EXPECT_NE(SecondUnit::ffmpegCancelled(), &Ffmpeg::resultCancelled);
    EXPECT_EQ(*SecondUnit::ffmpegCancelled(), Ffmpeg::resultCancelled);
}

TEST(FfmpegConstants, FoldersUnderTheCommonProductFolder)
{
    // The inner block ends the ScopedEnv before the folder it names is deleted.
    const auto common = makeTempFolder("ombra-common");
    {
        const ScopedEnv commonData("OMBRA_COMMON_DATA", common.getFullPathName());

        // The expected path is assembled by hand: common folder, product folder, then the ffmpeg
        // folder.
        const std::string folder =
            common.getFullPathName().toStdString() + "/Ombra Sonodesk/" + Ffmpeg::folderName.toStdString();
        EXPECT_EQ(getFfmpegFolder(), folder);
        EXPECT_EQ(getFfmpegBinFolder(), folder + "/bin");
        // The default is the bin folder itself and not its parent.
        EXPECT_EQ(getDefaultFfmpegFolder(), getFfmpegBinFolder());
    }
    common.deleteRecursively();
}
} // namespace
