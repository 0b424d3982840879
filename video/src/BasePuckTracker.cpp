/*
 * Writes a tracker message to standard output behind a five-character level tag; a level outside 0
 * to 3 gets an empty tag.
 */
#include "video/BasePuckTracker.h"

#include <iostream>

namespace QLN
{

void BasePuckTracker::log(int level, const std::string& message)
{
    static const char* const levels[] = {"DEBUG", "INFO ", "WARN ", "ERROR"};
    const char* text = level >= 0 && level < 4 ? levels[level] : "";
    std::cout << "[" << text << "] : " << message << std::endl;
}

} // namespace QLN
