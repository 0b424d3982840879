#pragma once

#include "video/Matrices.h"

// The engine's playback interface has the name QLN::Object3D: the scene's object lives in the video library's
// own namespace.
namespace QLN::VideoScene
{

/** An object drawn into a 3D OpenGL scene: its placement and the matrices computed from it. initialise,
    draw and release run on the GL thread of the owning context, with that context current. */
class Object3D
{
  public:
    Object3D() = default;
    virtual ~Object3D() = default;

    /** Creates the object's GL program and buffers. */
    virtual void initialise() = 0;
    /** Frees what initialise created, while the context is still current. */
    virtual void release() = 0;
    /** Draws with the current mvp. */
    virtual void draw() = 0;

    /** model = translate(position) x rotate(rotation) x scale(scale); mvp = projection x view x model;
        then draw(). */
    void render(const Mat4& projection, const Mat4& view);

    Vec3 position{0.0f, 0.0f, 0.0f};
    QLQuat rotation;
    Vec3 scale{1.0f, 1.0f, 1.0f};
    Mat4 mvp;
    Mat4 model;
};

} // namespace QLN::VideoScene
