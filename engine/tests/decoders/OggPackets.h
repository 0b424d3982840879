#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QLN::test
{

/** The packets of the first logical stream of an Ogg file, read with libogg. */
std::vector<std::vector<std::uint8_t>> readOggPackets(const std::string& path);

} // namespace QLN::test
