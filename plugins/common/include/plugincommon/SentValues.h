#pragma once

#include <atomic>
#include <cstdint>

#include "plugincommon/IClient.h"

namespace QLN::UI
{

/** The values sent for one property whose copies the UI server has not yet sent back, oldest first. The
   server repeats every record to its sender too; a copy recognised here is dropped, as one arriving after a
   later change would otherwise undo that change.

    One producer (the thread that sends the property), one consumer (the UI client's thread); no allocation,
    no lock, so the producer may be an audio thread. */
class SentValues
{
  public:
    /** Records a value about to be sent; false when full (the value then goes out unrecorded). Producer only.
     */
    bool push(double value);
    /** The newest value was not sent after all: its place is skipped. Producer only. */
    void cancelNewest();
    /** True, and forgotten, when the value is the oldest copy still due. Consumer only. */
    bool isOwnCopy(double value);

    /** Sends a property through the link and returns its result. The value is recorded in `own` first, so
       that its copy can never arrive before it, and only while the link is connected (only then do copies
       come back); a send the link refuses is taken back. Without `own` the value goes out unrecorded. */
    static int send(IClient& client, std::uint16_t propertyId, double value, SentValues* own);

    /** As many as the UI client holds unwritten at most. */
    static constexpr unsigned kCapacity = 64;

  private:
    std::atomic<double> values[kCapacity] = {};
    std::atomic<unsigned> head{0}, tail{0};
};

} // namespace QLN::UI
