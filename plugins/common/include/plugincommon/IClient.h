#pragma once

#include <cstdint>

namespace QLN::UI
{

/** A plug-in instance's link to the process's UI server (see Client). Results are QLN::UI::Status values
    as ints. */
class IClient
{
  public:
    virtual ~IClient() = default;

    /** The current status: 11 initial or closed, 8, 9 or 10 set-up failures, 1 waiting for the server,
        5 registered, 6 closing. Any thread. */
    virtual int getStatus() = 0;
    /** Asks the server for this instance's values and adds the link as a listener of them. 0, 12 when the
        request could not be queued, 19 when not registered. */
    virtual int registerInstance() = 0;
    /** Sends one property record: 0, 12 when the send queue is full, 19 when not registered. Any thread,
        audio threads included: it neither allocates nor locks. */
    virtual int sendProperty(std::uint16_t propertyId, double value) = 0;
    /** Sends a text (the instance's display name): 0, 21 when longer than 65,534 characters, 7 when the link
        is not, or stopped being, registered. Not from audio threads. */
    virtual int sendString(const char* text) = 0;
    /** The index the server gave this instance; 0xFFFF until then. */
    virtual std::uint16_t getIndex() = 0;
};

} // namespace QLN::UI
