/*
 * Joins message, line and place once, at construction, into the stored exception text.
 */
#include "renderer/Exceptions.h"

namespace QLN
{

ExceptionWithInfo::ExceptionWithInfo(const char* message, unsigned int line, const char* place)
    : info(std::string(message) + " Line: " + std::to_string(line) + " at: " + place)
{
}

} // namespace QLN
