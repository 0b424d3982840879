#pragma once

#include "engine/ChannelLayout.h"

namespace QLN
{

/** Where the channels of each pushed layout go among a queue decoder's 18 channel rings. */
struct QueueRoute
{
    static constexpr int kUnchanged = -2; ///< the layout leaves the format family as it is

    int numChannels = 0; ///< interleaved channels of the data
    int numData = 0;     ///< channel i of the data goes to ring data[i]
    int data[18] = {};
    int numSilence = 0; ///< rings that get as many zeros as the data rings get frames
    int silence[18] = {};
    int family = kUnchanged;
};

/** The route of a layout; layouts that write nothing (22, 27 and above, negative) have no data rings. */
const QueueRoute& queueRouteFor(ChannelLayout layout) noexcept;

/** The rings a format family reads: 0 hybrid (rings 0-9, the head-locked pair on 8-9), 1 first order
    (0-3 and the pair on 16-17), 2 second order (0-8 and the pair on 16-17), 3 third order (0-17).
    Any other family has none. Returns the count and sets *rings. */
int familyRings(int family, const int** rings) noexcept;

} // namespace QLN
