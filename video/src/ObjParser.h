#pragma once

#include "video/Matrices.h"

#include <cstddef>
#include <vector>

namespace QLN
{

/** The triangles of a Wavefront OBJ text expanded to one entry per face vertex (no index buffer).
    Reads "v", "vt", "vn" and "f a/b/c a/b/c a/b/c" lines (LF, CR LF or a lone CR end a line; numbers in the
    C locale; a missing or unreadable number is 0) and ignores every other line. Returns true when the
    lists got positions and texture coordinates. A face line without nine indices, or an index that is not
    in its table, rejects the whole text: the lists are left empty and the result is false. */
bool parseObjText(const char* text, std::size_t size, std::vector<Vec3>& positions,
                  std::vector<Vec3>& normals, std::vector<TexCoord>& textureCoords);

/** The built-in projection sphere's OBJ text (CR LF line ends), generated at build time. */
const char* projectionSphereObjData() noexcept;
std::size_t projectionSphereObjBytes() noexcept;

} // namespace QLN
