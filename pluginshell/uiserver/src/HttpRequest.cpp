/*
 * Takes HTTP requests apart and prepares the files that answer them. The request functions work on
 * views of the received bytes and copy little, so the buffer must outlive the views they return.
 * For a page, the target is cut out of the request line, split into segments and query, matched to
 * a content type and read from the interface folder; the loaded copy then gets its instance fields
 * filled in. Failures are reported through result codes, empty views or empty optionals.
 */
#include "HttpRequest.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QLN::UI
{

int parseRequestPath(std::string_view target, RequestPath& out)
{
    out.segment1.clear();
    out.segment2.clear();
    out.query.clear();

    if (target.empty() || target[0] != '/')
        return kPathMalformed;
    if (target.size() == 1)
        return kPathNoSegment;

    const std::size_t end1 = target.find('/', 1);
    // The first segment runs to the next slash, and query pairs are read only behind a second
    // segment. "/register/cpp?ui=0&idx=5" gives "register", "cpp" and the pairs ui=0 and idx=5.
    out.segment1.assign(target.substr(1, end1 == std::string_view::npos ? std::string_view::npos : end1 - 1));
    if (out.segment1.empty())
        return kPathNoSegment;
    if (end1 == std::string_view::npos || end1 + 1 >= target.size())
        return kPathParsed;

    const std::size_t start2 = end1 + 1;
    const std::size_t end2 = target.find_first_of("/?", start2);
    out.segment2.assign(
        target.substr(start2, end2 == std::string_view::npos ? std::string_view::npos : end2 - start2));
    if (out.segment2.empty())
        return kPathParsed;
    if (end2 == std::string_view::npos || end2 + 1 >= target.size())
        return kPathParsed;

    // Collects characters in token; "=" moves them to key and "&" stores the pair. A repeated key
    // keeps its last value. If the query turns out malformed, the pairs stored before that point
    // stay in out.
    const std::string_view query = target.substr(end2 + 1);
    std::string key;
    std::string token;
    bool keyPending = false;
    for (char c : query)
    {
        if (c == '=')
        {
            // A second "=" for one key, or a key that is empty, makes the query malformed.
            if (keyPending || token.empty())
                return kPathMalformed;
            // A moved-from string has no defined content, so it is cleared before it is used
            // again.
            key = std::move(token);
            token.clear();
            keyPending = true;
        }
        else if (c == '&')
        {
            if (!keyPending)
                return kPathMalformed;
            out.query[key] = token;
            token.clear();
            keyPending = false;
        }
        else
        {
            token.push_back(c);
        }
    }
    // The last pair has no "&" behind it and is stored here. An empty last value is dropped, while
    // "a=&b=1" does store an empty a.
    if (keyPending && !token.empty())
        out.query[key] = token;
    return kPathParsed;
}

const char* mimeTypeFor(std::string_view path)
{
    // Order matters: ".json" contains ".js", so it has to be tried first.
    static constexpr std::pair<const char*, const char*> kTypes[] = {
        {".json", "application/json"}, {".js", "application/javascript"}, {".css", "text/css"},
        {".ico", "image/x-icon"},      {".svg", "image/svg+xml"},
    };
    for (const auto& [extension, type] : kTypes)
        if (path.find(extension) != std::string_view::npos)
            return type;
    return "text/html";
}

std::string_view requestTarget(std::string_view request)
{
    std::size_t i = 0;
    // Method token.
    while (i < request.size() && request[i] != ' ')
    {
        // The cast keeps bytes from 0x80 up from turning negative where char is signed, which
        // would make them look like control bytes.
        const auto c = static_cast<unsigned char>(request[i]);
        if (c < 0x20 || c == 0x7F)
            return {};
        ++i;
    }
    if (i == 0)
        return {};
    while (i < request.size() && request[i] == ' ')
        ++i;
    const std::size_t start = i;
    while (i < request.size() && request[i] != ' ')
    {
        const auto c = static_cast<unsigned char>(request[i]);
        if (c < 0x20 || c == 0x7F)
            return {};
        ++i;
    }
    // Running out of bytes before a space means the target may be cut short, so it is not used.
    if (i >= request.size() || i == start)
        return {};
    return request.substr(start, i - start);
}

std::optional<int> parseIntArgument(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
    {
        // Checking after each digit keeps the number small enough that the next multiplication
        // cannot overflow. INT_MAX + 1 is let through here because "-2147483648" needs it; the
        // range check at the end refuses it without the minus sign.
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

bool isSafeRelativePath(std::string_view path)
{
    if (path.empty() || path[0] != '/')
        return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return false;
    std::size_t start = 1;
    while (start <= path.size())
    {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        // Only a segment that is exactly ".." is refused, so "/a/..b" passes. For a path ending in
        // "/", start equals the size once, which substr still accepts.
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& folder, std::string_view path)
{
    if (!isSafeRelativePath(path))
        return std::nullopt;

    char root[PATH_MAX];
    char resolved[PATH_MAX];
    // Both paths are resolved, so a symbolic link inside the folder is judged by where it really
    // leads. A file that does not exist fails here too.
    if (::realpath(folder.c_str(), root) == nullptr)
        return std::nullopt;
    const std::string full = folder + std::string(path);
    if (::realpath(full.c_str(), resolved) == nullptr)
        return std::nullopt;
    const std::size_t rootLength = std::strlen(root);
    // The slash test keeps a sibling out: with the root "/srv/UI", the path "/srv/UI-old/x" has
    // the same first characters but a "-" where the slash must be.
    if (std::strncmp(resolved, root, rootLength) != 0 || resolved[rootLength] != '/')
        return std::nullopt;

    // The resolved path held no links, so O_NOFOLLOW makes the open fail if its last part has
    // become one since.
    const int fd = ::open(resolved, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::vector<std::uint8_t>> result;
    struct stat info
    {
    };
    // Asking the open descriptor rather than the path ties the type and the size to the very file
    // that is read below.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        bool failed = false;
        while (got < bytes.size())
        {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended sooner than its size said; the bytes read so far are kept
            // and the vector is cut to them. A negative result drops the whole file.
            if (n <= 0)
            {
                failed = n < 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (!failed)
        {
            bytes.resize(got);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

namespace
{

void writeField(std::uint8_t* page, std::size_t size, std::string_view marker, std::string_view field)
{
    const std::string_view text(reinterpret_cast<const char*>(page), size);
    const std::size_t at = text.find(marker);
    if (at == std::string_view::npos)
        return;
    // Skips the marker and two more characters, such as an equals sign and a quote: a marker "idx"
    // found at 10 puts the field at 15.
    const std::size_t start = at + marker.size() + 2;
    if (start >= size)
        return;
    // Overwrites bytes and never inserts, so the page keeps its size; the page has to hold a
    // placeholder as wide as the field.
    const std::size_t count = std::min(field.size(), size - start);
    std::memcpy(page + start, field.data(), count);
}

} // namespace

void patchPageFields(std::uint8_t* page, std::size_t size, std::uint16_t index, std::string_view version,
                     std::string_view serverUrl)
{
    char idx[16];
    std::snprintf(idx, sizeof(idx), "%04d", static_cast<int>(index));
    writeField(page, size, "idx", std::string_view(idx, 4));

    // The version is set to the right in 8 characters: "3.3.1" gets three spaces before it. A
    // longer text is cut to its first 8.
    std::string versionField(8, ' ');
    const std::size_t v = std::min<std::size_t>(version.size(), 8);
    versionField.replace(8 - v, v, version.substr(0, v));
    writeField(page, size, "version", versionField);

    // The URL is set to the left and padded to 40 characters, so the spaces wipe out what is left
    // of a longer placeholder.
    std::string serverField(serverUrl.substr(0, 40));
    serverField.resize(40, ' ');
    writeField(page, size, "server", serverField);
}

namespace
{

bool sameNameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // tolower is undefined for negative values other than EOF, hence the casts.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

/** Calls visit(value) for every header line of the request named name (any case), its value trimmed of
 *  blanks; stops when visit returns false. */
template <typename Visit> void forEachHeader(std::string_view request, std::string_view name, Visit visit)
{
    // The search starts at the end of the request line, so that line is never taken for a header.
    // An empty line ends the headers; a last line without a line break is still visited.
    std::size_t lineStart = request.find("\r\n");
    while (lineStart != std::string_view::npos)
    {
        lineStart += 2;
        const std::size_t lineEnd = request.find("\r\n", lineStart);
        const std::string_view line = request.substr(
            lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        if (line.empty())
            return;
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && sameNameIgnoringCase(line.substr(0, colon), name))
        {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            if (!visit(value))
                return;
        }
        lineStart = lineEnd;
    }
}

} // namespace

std::optional<std::string_view> headerValue(std::string_view request, std::string_view name)
{
    std::optional<std::string_view> found;
    forEachHeader(request, name,
                  [&](std::string_view value)
                  {
                      // Returning false stops at the first match. The view points into the request
                      // and lives only as long as those bytes.
                      found = value;
                      return false;
                  });
    return found;
}

bool originAllowed(std::string_view request, std::uint16_t port)
{
    const std::string allowed1 = "http://127.0.0.1:" + std::to_string(port);
    const std::string allowed2 = "http://localhost:" + std::to_string(port);
    // Starts as true so that a request without an Origin header passes. The comparison is exact,
    // so an origin of "null" or one with another port is refused, and the first refusal ends the
    // search.
    bool allowed = true;
    forEachHeader(request, "Origin",
                  [&](std::string_view value)
                  {
                      allowed = value == allowed1 || value == allowed2;
                      return allowed;
                  });
    return allowed;
}

} // namespace QLN::UI
