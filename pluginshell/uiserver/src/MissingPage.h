#pragma once

#include <string>

namespace QLN::UI
{

/** The HTML page the server answers with when a page is not in its interface folder `uiRoot`: it names the
    folder and says how the plug-ins' pages are installed there. */
std::string missingPageHtml(const std::string& uiRoot);

} // namespace QLN::UI
