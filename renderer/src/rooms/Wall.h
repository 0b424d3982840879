#pragma once

#include "geometry/Vector3.h"

namespace QLN
{

/** One side of a room: a thin box that the image-source search treats as a plane. The box spans its width
    along the axis a = normalise(tangent x normal), its height along the tangent and its thickness along the
    normal. A wall is a reflecting plane when it is thinner than 0.1 and at least 0.1 wide and high; any
    other placed wall is degenerate and reflects nothing, and so does a wall that was never placed. */
class Wall
{
  public:
    /** intersect() lengthens its segment by this factor, fails for a segment this close to parallel to
        the plane, and accepts hits this far outside the box. */
    static constexpr float kLengthen = 1.01f;
    static constexpr float kParallel = 1e-8f;
    static constexpr float kHitTolerance = 0.001f;

    enum class Kind
    {
        Unplaced = 0,
        Plane = 1,
        Degenerate = 2,
    };

    /** One side of a plane: the points p with normal . (p - point) > 0 face it. */
    struct Face
    {
        Vector3 normal;
        Vector3 point;
    };

    void setIndex(int i) noexcept { index = i; }
    int getIndex() const noexcept { return index; }

    /** The reflection gain, the high-frequency factor and a third value that is only stored. */
    void setMaterial(float gain, float brightness, float third) noexcept;
    float getGain() const noexcept { return gain; }
    float getBrightness() const noexcept { return brightness; }
    float getThirdMaterialValue() const noexcept { return third; }

    /** size is (width, height, thickness); negative sizes count by their magnitude. */
    void setPlacement(const Vector3& centre, const Vector3& normal, const Vector3& tangent,
                      const Vector3& size) noexcept;

    Kind getKind() const noexcept { return kind; }
    const Vector3& getCentre() const noexcept { return centre; }
    const Vector3& getNormal() const noexcept { return normal; }
    const Vector3& getTangent() const noexcept { return tangent; }
    const Vector3& getAxis() const noexcept { return axis; }
    /** |width|, |height|, |thickness|. */
    const Vector3& getSize() const noexcept { return size; }
    /** Face 0 has the wall normal, face 1 the opposite one; both pass through the centre. */
    const Face& getFace(int i) const noexcept { return faces[i & 1]; }

    /** The point of the wall's box nearest to p. */
    Vector3 nearestPoint(const Vector3& p) const noexcept;

    /** The first face that p lies in front of; null for a point on the plane and for walls that are not
        planes. */
    const Face* facingFace(const Vector3& p) const noexcept;

    /** Where the segment from `from` towards `to` (lengthened by 1 %) crosses the plane of face, if that
        point lies on the wall (its box enlarged by 0.001). On success *hit is that point moved 0.001 along
        the face normal and the result is true. */
    bool intersect(const Vector3& from, const Vector3& to, const Face& face, Vector3* hit) const noexcept;

  private:
    int index = -1;
    float gain = 1.0f;
    float brightness = 1.0f;
    float third = 0.3f;
    Vector3 centre;
    Vector3 size;
    Vector3 halfSize;
    Vector3 normal;
    Vector3 tangent;
    Vector3 axis;
    Kind kind = Kind::Unplaced;
    Face faces[2];
};

} // namespace QLN
