#pragma once

// The player's command line, and the player process: started from an argument vector (no shell), watched
// without blocking, terminated on request.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace QLN::Player
{

/** What the player is started with, as the form gives it. */
struct PlayerChoices
{
    std::string videoArgument = "\"\"";            ///< the video's path inside double-quote characters
    std::string audioArgument = "\"nothing.qln\""; ///< the audio file's path inside double quotes
    std::string vrEnabled = "false";
    std::string stereoMode = "mono";
    bool standalone = false;
    /** Remote mode: the resolved clock service, when one was selected and resolved. */
    std::optional<std::pair<std::string, int>> clockHostAndPort;
    /** Standalone mode: the focus width and off-focus level, when the focus switch is on. */
    std::optional<std::pair<float, float>> focus;
};

/** A focus value as the player reads it: single precision, general format, at most six significant digits,
    no trailing zeros (90, 67.5, -6). */
std::string formatFocusValue(float value);

/** The argument vector: program, "-video", video, "-audio", audio, "-vr_enabled", ..., "-stereo_mode", ...,
    "-transport" master or slave, the clock's "-host"/"-port" (Remote) or "-focus" width level (Standalone)
    when present, then "-screen-fullscreen" "0". */
std::vector<std::string> buildPlayerArguments(const std::string& program, const PlayerChoices& choices);

/** The player program: $OMBRA_PLAYER_PROGRAM when set, else "Client/Orbviewer" in the folder that holds the
    launcher's executable. */
std::string defaultPlayerProgram();

class PlayerProcess
{
  public:
    PlayerProcess() = default;
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    /** Starts arguments[0] with the arguments as they are (no shell, no splitting); its standard output and
        error go nowhere. False when the process could not be created. */
    bool start(const std::vector<std::string>& arguments);
    /** Whether the process is still running (never blocks; an ended process is collected). */
    bool isRunning();
    /** Asks the process to end at once (SIGTERM). */
    void terminate();
    pid_t getPid() const { return pid; }

  private:
    pid_t pid = -1;
};

} // namespace QLN::Player
