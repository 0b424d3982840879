#pragma once

#include "EncoderTypes.h"
#include "Getopt.h"

#include <string>
#include <vector>

/** One command-line run's settings, read from the argument vector by parseEncoderOptions. */
struct EncoderOptions
{
    std::string spatial;
    QLN::EncoderApp::SpatialAudioFormat spatialFormat = 0;
    bool fromProtools = false;
    double focusSizeDeg = 90.0;
    double offFocusLevelDb = 0.0;
    bool focusEnabled = false;
    std::string headlocked;
    std::string video;
    QLN::EncoderApp::VideoLayout videoLayout = 1;
    std::string playbackMetadata;
    std::string output;
    QLN::EncoderApp::OutputFormatType outputFormat = 0;
    std::string ffmpegPath = "ffmpeg";
    std::string mp4boxPath = "MP4Box";
    std::string pythonPath = "python3";
    std::string spatialMediaPath;

    /** Ends the run successfully after text was printed (help, version). */
    class TerminalException : public Getopt::Exception
    {
      public:
        TerminalException() : Getopt::Exception("") {}
    };
    class HelpException : public TerminalException
    {
    };
    class VersionException : public TerminalException
    {
    };
};

/** The command line's option table, registered in its order. */
Getopt makeEncoderOptionTable();

/** Parses and checks the options; throws Getopt::ValidationException (usage printed), HelpException,
    VersionException or Getopt::Exception with the message of the first problem. */
EncoderOptions parseEncoderOptions(int argc, char** argv);
EncoderOptions parseEncoderOptions(std::vector<std::string> args);

/** Name -> number; Getopt::Exception for an empty or unknown name. Exact and case-sensitive. */
QLN::EncoderApp::SpatialAudioFormat parseSpatialFormat(const std::string& name);
QLN::EncoderApp::VideoLayout parseVideoLayout(const std::string& name);
QLN::EncoderApp::OutputFormatType parseOutputFormat(const std::string& name);

/** The usage text (header, option table, footer) on the standard output stream. */
void printEncoderUsage(const Getopt& table);
/** "Ombra Encoder v3.3.1" and a line feed on the standard output stream. */
void printEncoderVersion();

/** The injector folder the command line uses without --spatialmedia-path: under the suite's program folder
    ($OMBRA_PROGRAM_FILES, else the install prefix), "Ombra
   Sonodesk/Encoder/Data/spatial-media-2.0/spatialmedia". */
std::string defaultCommandLineSpatialMediaPath();
