#pragma once

namespace QLN
{

inline constexpr int kEngineVersionMajor = 2;
inline constexpr int kEngineVersionMinor = 0;
inline constexpr int kEngineVersionPatch = 0;
inline constexpr int kEngineVersionBuild = 20181205;

// The build system passes the first twelve hex digits of the source revision as OMBRA_GIT_REVISION when
// it can read them; a build outside a repository carries zeros.
#ifdef OMBRA_GIT_REVISION
inline constexpr const char* kEngineVersionHash = OMBRA_GIT_REVISION "+";
#else
inline constexpr const char* kEngineVersionHash = "000000000000+";
#endif

} // namespace QLN
