#pragma once

#include "video/IPuckTracker.h"

#include <string>

namespace QLN
{

/** What every puck tracker shares: the failure flag, the scale from component to frame pixels and
    whether frames arrive bottom row first; and the tracker's log lines. */
class BasePuckTracker : public IPuckTracker
{
  public:
    BasePuckTracker(float scale, bool flip) : scale(scale), flip(flip) {}
    ~BasePuckTracker() override = default;

    int getStatus() const override { return failed ? 4 : 3; }

    /** Writes "[" + level text + "] : " + message and an end of line to standard output. Levels: 0
        "DEBUG", 1 "INFO ", 2 "WARN ", 3 "ERROR"; any other level has an empty text. */
    static void log(int level, const std::string& message);

  protected:
    bool failed = false;
    float scale;
    bool flip;
};

} // namespace QLN
