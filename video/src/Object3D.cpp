/*
 * Rebuilds model so that scale acts first, then rotation, then translation, and refreshes mvp
 * before draw() needs it.
 */
#include "video/Object3D.h"

namespace QLN::VideoScene
{

void Object3D::render(const Mat4& projection, const Mat4& view)
{
    model = mat4Multiply(mat4Multiply(mat4Translate(Mat4(), position), mat4FromMat3(quatToMat3(rotation))),
                         mat4Scale(Mat4(), scale));
    mvp = mat4Multiply(mat4Multiply(projection, view), model);
    draw();
}

} // namespace QLN::VideoScene
