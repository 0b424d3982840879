#pragma once

#include "mediaserver/MediaBlock.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace QLN
{

/** The name of one of the suite's media blocks for this user: base, "-" and the user id, so that the programs
    of two users on one machine never meet; then the value of $OMBRA_MEDIA_BLOCK_SUFFIX when it is set (tests
    set it, so that they never take a name that a running product of the same user holds; side-by-side
    installations may too). A suffix of other characters than letters, digits, "-" and "_", or of more than
    64, is ignored. Every program that makes or reads a block computes its name here. */
inline std::string userMediaBlockName(const char* base)
{
    std::string name = std::string(base) + "-" + std::to_string(::geteuid());
    const char* suffix = std::getenv("OMBRA_MEDIA_BLOCK_SUFFIX");
    if (suffix == nullptr)
        return name;
    const std::size_t length = std::strlen(suffix);
    if (length > 64)
        return name;
    for (std::size_t i = 0; i < length; ++i)
    {
        const char c = suffix[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return name;
    }
    return name + suffix;
}

/** The block of the factories without a name argument: userMediaBlockName("OmbraMediaData"). */
inline std::string defaultMediaBlockName()
{
    return userMediaBlockName(kDefaultMediaBlockName);
}

} // namespace QLN
