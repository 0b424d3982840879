// The OBJ reader and the built-in projection sphere.
#include "ObjParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace QLN;

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Parsed
{
    // One entry per face corner rather than per table row, so index i in all three lists describes
    // the same corner and three entries in a row make a triangle.
    std::vector<Vec3> positions, normals;
    std::vector<TexCoord> uvs;
    bool loaded = false;
};

Parsed parse(const std::string& text)
{
    Parsed p;
    p.loaded = parseObjText(text.data(), text.size(), p.positions, p.normals, p.uvs);
    return p;
}

std::string builtIn()
{
    // The length is given, so the text does not depend on a terminating zero.
    return std::string(projectionSphereObjData(), projectionSphereObjBytes());
}

// Goes on searching after each match in the source, so text that was put in is not searched again.
// The search text must not be empty, or the loop would not move forward.
std::string replaceAll(const std::string& s, const std::string& from, const std::string& to)
{
    std::string out;
    out.reserve(s.size());
    std::size_t start = 0;
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, start))
    {
        out.append(s, start, at - start).append(to);
        start = at + from.size();
    }
    return out.append(s, start, std::string::npos);
}

// Floats are compared exactly, because the same digits must be read to the same values whatever
// ends the line.
bool sameLists(const Parsed& a, const Parsed& b)
{
    if (a.positions.size() != b.positions.size() || a.uvs.size() != b.uvs.size() ||
        a.normals.size() != b.normals.size())
        return false;
    for (std::size_t i = 0; i < a.positions.size(); ++i)
        if (a.positions[i].x != b.positions[i].x || a.positions[i].y != b.positions[i].y ||
            a.positions[i].z != b.positions[i].z || a.uvs[i].u != b.uvs[i].u || a.uvs[i].v != b.uvs[i].v ||
            a.normals[i].x != b.normals[i].x)
            return false;
    return true;
}

// Tables without a face: three positions, three texture points and one normal. Tests add their own
// face lines.
const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\n";
} // namespace

TEST(ProjectionSphere, EmbeddedTextIsTheGeneratedFile)
{
    // Binary mode keeps the line ends as stored, since the comparison is byte for byte.
    std::ifstream file(OMBRA_SPHERE_OBJ_FILE, std::ios::binary);
    ASSERT_TRUE(file.good());
    std::ostringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), builtIn());
}

TEST(ProjectionSphere, TablesAndFaceVertexCounts)
{
    std::istringstream lines(replaceAll(builtIn(), "\r\n", "\n"));
    int v = 0, vt = 0, vn = 0, f = 0, other = 0;
    for (std::string line; std::getline(lines, line);)
    {
        // rfind from position 0 can match only at the start of the line, and the space after the
        // letter keeps "v " from counting vt and vn lines.
        if (line.rfind("v ", 0) == 0)
            ++v;
        else if (line.rfind("vt ", 0) == 0)
            ++vt;
        else if (line.rfind("vn ", 0) == 0)
            ++vn;
        else if (line.rfind("f ", 0) == 0)
            ++f;
        else
            ++other;
    }
    // 63 rings of 128 points plus the two poles give 63 * 128 + 2 = 8066.
    EXPECT_EQ(v, 8066);
    EXPECT_EQ(vt, 8383);
    EXPECT_EQ(vn, 8066);
    // 62 bands of 128 quads, two triangles each, plus 128 triangles round each pole: 15872 + 256 =
    // 16128.
    EXPECT_EQ(f, 16128);
    EXPECT_EQ(other, 6);
    EXPECT_NE(builtIn().find("\r\n"), std::string::npos);

    const Parsed p = parse(builtIn());
    EXPECT_TRUE(p.loaded);
    // Three corners for each of the 16128 triangles.
    EXPECT_EQ(p.positions.size(), 48384u);
    EXPECT_EQ(p.normals.size(), 48384u);
    EXPECT_EQ(p.uvs.size(), 48384u);
}

TEST(ProjectionSphere, Geometry)
{
    const Parsed p = parse(builtIn());
    ASSERT_EQ(p.positions.size(), 48384u);
    int poleVertices = 0;
    // Sets rather than counters, because several triangles share a seam point; each ring should
    // count once for each u.
    std::set<long> seamAtZero, seamAtOne; // ring steps of seam points by the u they carry
    for (std::size_t i = 0; i < p.positions.size(); ++i)
    {
        const Vec3& q = p.positions[i];
        const double length = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z);
        ASSERT_NEAR(length, 1.0, 1e-6) << i;
        // The normals are the exact negative of the positions, so they point at the centre, where
        // the sphere is viewed from.
        ASSERT_EQ(p.normals[i].x, -q.x);
        ASSERT_EQ(p.normals[i].y, -q.y);
        ASSERT_EQ(p.normals[i].z, -q.z);

        // Rings at elevation steps of 180/64 degrees.
        const double elevation = std::asin(std::max(-1.0, std::min(1.0, double(q.y)))) * 180.0 / kPi;
        // Step 0 is the top pole, 32 the equator and 64 the bottom pole; v runs the other way,
        // from 1 at the top to 0.
        const double step = (90.0 - elevation) / (180.0 / 64.0);
        ASSERT_NEAR(step, std::round(step), 1e-3) << i;
        EXPECT_NEAR(p.uvs[i].v, 0.5 + elevation / 180.0, 1e-4) << i;

        // At a pole the azimuth is undefined, so u cannot be checked against the position.
        if (std::abs(q.y) > 0.999999f)
        {
            ++poleVertices;
            continue;
        }
        const double azimuth = std::atan2(double(q.x), double(q.z)) * 180.0 / kPi;
        // A step is 2.8125 degrees. A point on +z has azimuth 0, which is step 64 and u = 0.5.
        const double azimuthStep = (azimuth + 180.0) / (360.0 / 128.0);
        ASSERT_NEAR(azimuthStep, std::round(azimuthStep), 1e-3) << i;
        const double u = (azimuth + 180.0) / 360.0;
        // atan2 can give 180 or -180 for the same seam point, so only the size of the angle is
        // tested.
        if (std::abs(std::abs(azimuth) - 180.0) < 1e-3)
        {
            if (std::abs(p.uvs[i].u) < 1e-4)
                seamAtZero.insert(std::lround(step));
            else if (std::abs(p.uvs[i].u - 1.0) < 1e-4)
                seamAtOne.insert(std::lround(step));
            else
                ADD_FAILURE() << "seam point " << i << " has u " << p.uvs[i].u;
        }
        else
            EXPECT_NEAR(p.uvs[i].u, u, 1e-4) << i;
    }
    // Each pole meets 128 triangles; every ring's seam point carries both u = 0 and u = 1.
    EXPECT_EQ(poleVertices, 2 * 128);
    // 63 is the number of rings between the poles; the poles themselves were skipped above.
    EXPECT_EQ(seamAtZero.size(), 63u);
    EXPECT_EQ(seamAtOne.size(), 63u);
}

TEST(ProjectionSphere, TrianglesWindCounterClockwiseFromTheCentre)
{
    const Parsed p = parse(builtIn());
    for (std::size_t t = 0; t + 2 < p.positions.size(); t += 3)
    {
        const Vec3 &a = p.positions[t], &b = p.positions[t + 1], &c = p.positions[t + 2];
        const double ab[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, ac[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        const double n[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2],
                             ab[0] * ac[1] - ab[1] * ac[0]};
        // Seen from the centre the triangle turns counter-clockwise: its normal points at the centre.
        const double outward = n[0] * (a.x + b.x + c.x) + n[1] * (a.y + b.y + c.y) + n[2] * (a.z + b.z + c.z);
        ASSERT_LT(outward, 0.0) << "triangle " << t / 3;
    }
}

TEST(ObjText, LineEndsDoNotChangeTheLists)
{
    const Parsed crlf = parse(builtIn());
    const std::string lf = replaceAll(builtIn(), "\r\n", "\n");
    EXPECT_TRUE(sameLists(crlf, parse(lf)));
    // A lone carriage return must end a line too, not just as half of a pair.
    EXPECT_TRUE(sameLists(crlf, parse(replaceAll(lf, "\n", "\r"))));
    // No line end after the last face still reads it.
    const Parsed last = parse(kTriangle + "f 1/1/1 2/2/1 3/3/1");
    EXPECT_TRUE(last.loaded);
    EXPECT_EQ(last.positions.size(), 3u);
}

TEST(ObjText, ExpandsFacesInOrder)
{
    // Comment, object, material and smoothing lines are passed over. The extra vt line becomes the
    // fourth texture point, as indices count from 1, so the corner 3/4/1 gets (0.25, 0.75) and the
    // position (0, 1, 0).
    const Parsed p = parse("# comment\no thing\n" + kTriangle +
                           "vt 0.25 0.75\nusemtl x\ns off\n"
                           "f 3/4/1 1/1/1 2/2/1\n");
    ASSERT_TRUE(p.loaded);
    ASSERT_EQ(p.positions.size(), 3u);
    EXPECT_EQ(p.positions[0].y, 1.0f);
    EXPECT_EQ(p.uvs[0].u, 0.25f);
    EXPECT_EQ(p.uvs[0].v, 0.75f);
    EXPECT_EQ(p.positions[2].x, 1.0f);
    EXPECT_EQ(p.normals[1].z, 1.0f);
}

TEST(ObjText, MissingNumbersAreZero)
{
    const Parsed p = parse("v 1.5 -2\nv 1 2 3\nv 4 5 6\nvt 0.5\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1\n");
    ASSERT_TRUE(p.loaded);
    EXPECT_EQ(p.uvs[0].u, 0.5f);
    EXPECT_EQ(p.uvs[0].v, 0.0f);
    EXPECT_EQ(p.positions[0].x, 1.5f);
    EXPECT_EQ(p.positions[0].y, -2.0f);
    EXPECT_EQ(p.positions[0].z, 0.0f);
    // A word in place of a number reads as 0 and keeps its place, so the 2 still lands in y.
    // Repeating one corner three times is accepted, although the triangle has no area.
    const Parsed words = parse("v x 2 y\nvt 1 0\nvn 0 0 1\nf 1/1/1 1/1/1 1/1/1\n");
    ASSERT_TRUE(words.loaded);
    EXPECT_EQ(words.positions[0].x, 0.0f);
    EXPECT_EQ(words.positions[0].y, 2.0f);
    EXPECT_EQ(words.positions[0].z, 0.0f);
}

TEST(ObjText, TextsThatGiveNothingToDraw)
{
    const char* const texts[] = {
        "",                                                  // empty
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\n",     // no faces
        "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 0/1/1 1/1/1 1/1/1\n",  // index 0
        "v 0 0 0\nvt 0 0\nvn 0 0 1\nf -1/1/1 1/1/1 1/1/1\n", // negative index
        "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 1/1/1\n",  // position beyond the table
        "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/2/1 1/1/1 1/1/1\n",  // texture index beyond the table
        "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/3 1/1/1 1/1/1\n",  // normal beyond the table
        "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 1/1/1\n",        // two corners
        "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1//1 1//1 1//1\n",     // no texture index
        "v 0 0 0\nvt 0 0\nvn 0 0 1\nf 1 1 1\n",              // positions only
    };
    // One bad corner is enough to reject the text, and the lists must then be empty even when the
    // other corners were valid.
    for (const char* text : texts)
    {
        const Parsed p = parse(text);
        EXPECT_FALSE(p.loaded) << text;
        EXPECT_TRUE(p.positions.empty()) << text;
        EXPECT_TRUE(p.uvs.empty()) << text;
    }
}
