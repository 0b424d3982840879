#pragma once

#include <memory>

namespace QLN
{

class HeadlockData;
class Physics;
class SharedData;

/** What the shell calls on each registered client, with its mutex held: the client's own share of the
    shared objects, the rate and the maximum buffer size. */
class ShellClientReceiver
{
  public:
    virtual ~ShellClientReceiver() = default;

    virtual void receive(std::shared_ptr<SharedData> sharedData, std::shared_ptr<Physics> physics,
                         std::shared_ptr<HeadlockData> headlockData, float sampleRate, int maxBufferSize) = 0;
};

} // namespace QLN
