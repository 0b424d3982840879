/*
 * Builds the HTML text shown when a page cannot be found, with the folder's path escaped before it
 * is set into the page.
 */
#include "MissingPage.h"

namespace QLN::UI
{
namespace
{
// Works in one pass over the input, so the "&" of a replacement is not escaped again: "R&D"
// becomes "R&amp;D". Single quotes stay as they are, so the result suits element text and
// double-quoted attributes only.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        switch (c)
        {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
} // namespace

std::string missingPageHtml(const std::string& uiRoot)
{
    // This is the body alone; the router adds the status line and takes Content-Length from the
    // size of the string.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Ombra: page not "
           "installed</title></head>\n"
           "<body style=\"font-family: sans-serif; background: #1a191a; color: #ddd; padding: 1em\">\n"
           "<h2>The plug-in's page is not installed</h2>\n"
           "<p>The Ombra plug-ins' web pages were not found in <code>" +
           escaped(uiRoot) +
           "</code>.</p>\n"
           "<p>Install them once, from the folder of the Ombra sources: <code>scripts/build.sh "
           "--install</code> "
           "(or <code>scripts/install-plugins.sh</code> after a build). It copies the plug-ins to "
           "<code>~/.vst3</code> and their pages to <code>~/.local/share/Ombra Sonodesk/UI</code> "
           "(<code>$XDG_DATA_HOME/Ombra Sonodesk/UI</code> when that variable is set), where this server "
           "looks. Then close this window and open the plug-in's page again.</p>\n"
           "</body></html>\n";
}

} // namespace QLN::UI
