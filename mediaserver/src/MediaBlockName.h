#pragma once

#include <string>

namespace QLN
{

/** The name of this user's media block, the one the factories without a name argument use:
    kDefaultMediaBlockName, "-" and the user id, so that two users' programs on one machine never meet. When
    $OMBRA_TEST_NAMESPACE is set (tests only: letters, digits, "-" and "_", at most 64 characters; any other
    value is ignored), "-" and its value follow, so that a test never takes the name a running product of the
    same user holds. */
std::string defaultMediaBlockName();

} // namespace QLN
