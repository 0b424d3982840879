#pragma once

#include "utils/AsyncEventHandler.h"

namespace QLN
{

/** The engine hands every source its event handler right after making it. */
class TransportEventHandler
{
  public:
    virtual ~TransportEventHandler() = default;
    /** Stores the handler and registers a client with it; returns once the client exists. */
    virtual void setEventHandler(AsyncEventHandler* handler) = 0;
};

} // namespace QLN
