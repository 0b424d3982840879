/*
 * Turns OBJ text into flat triangle lists in two stages. The first reads line by line into tables
 * of positions, texture coordinates and normals and collects the face indices; the second checks
 * those indices and copies the entries they name. Checking waits for the end of the text, so a
 * face may refer to entries that follow it. The number readers take what they read off the front
 * of a view, so the order of calls is the order of fields.
 */
#include "ObjParser.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace QLN
{

extern const char projectionSphereObj[];
extern const std::size_t projectionSphereObjSize;

const char* projectionSphereObjData() noexcept
{
    return projectionSphereObj;
}

std::size_t projectionSphereObjBytes() noexcept
{
    return projectionSphereObjSize;
}

namespace
{

void skipSpaces(std::string_view& s) noexcept
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
}

/** Reads the next number; a missing or unreadable one gives 0 and consumes the word. */
float readFloat(std::string_view& s) noexcept
{
    skipSpaces(s);
    float value = 0.0f;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    // from_chars() accepts a leading minus but not a plus.
    if (begin != end && *begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc())
        value = 0.0f;
    // Moves on to the next blank in either case, so one bad word cannot shift later fields: "abc
    // 2" gives 0 and then 2, and "1.5x 2" gives 1.5 and then 2.
    const char* next = result.ec == std::errc() ? result.ptr : begin;
    while (next != end && *next != ' ' && *next != '\t')
        ++next;
    s.remove_prefix(std::size_t(next - s.data()));
    return value;
}

Vec3 readVec3(std::string_view s) noexcept
{
    Vec3 v;
    v.x = readFloat(s);
    v.y = readFloat(s);
    v.z = readFloat(s);
    return v;
}

// Skips no blanks, so a space after a slash, an empty field as in "1//3" or a number too large for
// int fails.
bool readInt(std::string_view& s, int& value) noexcept
{
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    if (result.ec != std::errc())
        return false;
    s.remove_prefix(std::size_t(result.ptr - s.data()));
    return true;
}

/** "a/b/c a/b/c a/b/c": nine integers, as the pattern with its separators asks. */
bool readFace(std::string_view s, int (&indices)[9]) noexcept
{
    // Reading stops after the third corner, so further corners on the line are ignored.
    for (int corner = 0; corner < 3; ++corner)
    {
        skipSpaces(s);
        for (int k = 0; k < 3; ++k)
        {
            if (k > 0)
            {
                if (s.empty() || s.front() != '/')
                    return false;
                s.remove_prefix(1);
            }
            if (!readInt(s, indices[corner * 3 + k]))
                return false;
        }
    }
    return true;
}

bool startsWith(std::string_view line, const char* prefix) noexcept
{
    // substr() shortens itself on a short line, so this cannot read past the end.
    return line.substr(0, std::strlen(prefix)) == prefix;
}

} // namespace

bool parseObjText(const char* text, std::size_t size, std::vector<Vec3>& positions,
                  std::vector<Vec3>& normals, std::vector<TexCoord>& textureCoords)
{
    positions.clear();
    normals.clear();
    textureCoords.clear();
    std::vector<Vec3> positionTable, normalTable;
    std::vector<TexCoord> textureTable;
    std::vector<int> faceIndices; // position, texture, normal per face vertex

    std::size_t pos = 0;
    while (pos < size)
    {
        std::size_t end = pos;
        while (end < size && text[end] != '\n' && text[end] != '\r')
            ++end;
        std::string_view line(text + pos, end - pos);
        pos = end;
        // Taking an optional CR and then an optional LF makes CR LF one line end, while two LFs
        // still enclose an empty line.
        if (pos < size && text[pos] == '\r')
            ++pos;
        if (pos < size && text[pos] == '\n')
            ++pos;

        // The space in the prefix keeps "vt" and "vn" lines out of this branch.
        if (startsWith(line, "v "))
            positionTable.push_back(readVec3(line.substr(2)));
        else if (startsWith(line, "vt "))
        {
            line.remove_prefix(3);
            TexCoord t;
            t.u = readFloat(line);
            t.v = readFloat(line);
            textureTable.push_back(t);
        }
        else if (startsWith(line, "vn "))
            normalTable.push_back(readVec3(line.substr(3)));
        else if (startsWith(line, "f "))
        {
            int indices[9];
            // Only the local tables are filled so far, so the output lists are still empty on this
            // return.
            if (!readFace(line.substr(2), indices))
                return false;
            faceIndices.insert(faceIndices.end(), indices, indices + 9);
        }
    }

    // Indices count from 1, so a table of 3 accepts 1 to 3. The sign is tested before the cast,
    // which would turn a negative index into a huge one.
    const auto inTable = [](int index, std::size_t tableSize)
    { return index >= 1 && std::size_t(index) <= tableSize; };
    // All indices are checked before anything is copied, so a bad one cannot leave half-filled
    // lists.
    for (std::size_t k = 0; k < faceIndices.size(); k += 3)
        if (!inTable(faceIndices[k], positionTable.size()) ||
            !inTable(faceIndices[k + 1], textureTable.size()) ||
            !inTable(faceIndices[k + 2], normalTable.size()))
            return false;

    // Three indices make one corner: two faces hold 18 indices and give 6 entries in each list.
    const std::size_t count = faceIndices.size() / 3;
    positions.reserve(count);
    normals.reserve(count);
    textureCoords.reserve(count);
    for (std::size_t k = 0; k < faceIndices.size(); k += 3)
    {
        positions.push_back(positionTable[std::size_t(faceIndices[k] - 1)]);
        textureCoords.push_back(textureTable[std::size_t(faceIndices[k + 1] - 1)]);
        normals.push_back(normalTable[std::size_t(faceIndices[k + 2] - 1)]);
    }
    return !positions.empty() && !textureCoords.empty();
}

} // namespace QLN
