#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace QLN::UI
{

/** A parsed request target: two path segments and the query pairs (taken as they are, no decoding). */
struct RequestPath
{
    std::string segment1;
    std::string segment2;
    std::unordered_map<std::string, std::string> query;
};

/** Results of parseRequestPath. */
enum RequestPathResult : int
{
    kPathParsed = 0,
    kPathMalformed = 1,
    kPathNoSegment = 2,
};

/** Splits a request target into its segments and query; see RequestPathResult. */
int parseRequestPath(std::string_view target, RequestPath& out);

/** Content type of a request path: the first of .json, .js, .css, .ico, .svg found anywhere in it, else HTML.
 */
const char* mimeTypeFor(std::string_view path);

/** The request target of a request line "METHOD SP target SP ...". Empty when the line holds no complete
 *  target (no space after it, a control byte in it, or nothing at all). */
std::string_view requestTarget(std::string_view request);

/** Reads a decimal int the way std::stoi does (leading white space and a sign allowed, stops at the first
 *  non-digit) without throwing; nothing when there is no digit or the value does not fit an int. */
std::optional<int> parseIntArgument(std::string_view text);

/** True when a relative page path may be looked up under the interface folder: it starts with "/", holds no
 *  ".." segment, no backslash and no zero byte. */
bool isSafeRelativePath(std::string_view path);

/** The whole file at folder + path, when path is safe, the file is a regular file whose real location lies
 *  inside the folder, and it can be read. */
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& folder, std::string_view path);

/** Writes the instance index, the version text and the server URL behind the first occurrence of their
 * markers
 *  ("idx", "version", "server"), staying inside the page's bytes. */
void patchPageFields(std::uint8_t* page, std::size_t size, std::uint16_t index, std::string_view version,
                     std::string_view serverUrl);

/** The value of the first header line of that name (compared without regard to case), blanks trimmed; nothing
 *  when the request has none. */
std::optional<std::string_view> headerValue(std::string_view request, std::string_view name);

/** True when the request has no Origin header, or every Origin header names http://127.0.0.1:<port> or
 *  http://localhost:<port>. */
bool originAllowed(std::string_view request, std::uint16_t port);

} // namespace QLN::UI
