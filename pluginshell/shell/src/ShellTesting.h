#pragma once

// What the shell's own tests look at inside the library (not exported).

namespace QLN::detail
{

/** How many shells this process has constructed. */
int shellConstructionCount() noexcept;

} // namespace QLN::detail
