/*
 * Builds the default block name from a fixed stem, the effective user id and, if acceptable, a
 * suffix from the environment.
 */
#include "MediaBlockName.h"

#include "mediaserver/MediaBlock.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace QLN
{

namespace
{

bool isNamespace(const char* text)
{
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 64)
        return false;
    // Plain ASCII ranges keep the result independent of the locale, and leave out "/" and spaces.
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

std::string defaultMediaBlockName()
{
    std::string name = std::string(kDefaultMediaBlockName) + "-" + std::to_string(::geteuid());
    const char* space = std::getenv("OMBRA_TEST_NAMESPACE");
    // For user 1000, "ci_1" makes the name end in "-1000-ci_1"; "a/b" leaves it at "-1000".
    if (space != nullptr && isNamespace(space))
        name += std::string("-") + space;
    return name;
}

} // namespace QLN
