#pragma once

namespace QLN
{

/** The room model of a scene. Its operations come with the rooms; the listener only needs to register it
    for notifications, which it reaches through the implementation's notification base. */
class Physics
{
  public:
    virtual ~Physics() = default;
};

} // namespace QLN
