/*
 * Maps a channel layout number to the rings its interleaved channels fill, and a format family to
 * the rings read for it. The table of 29 routes is built once, on the first valid lookup, and only
 * read afterwards. Layouts 0 to 5 account for rings 0 to 9, and layouts 21 and 23 to 26 for all
 * 18, as data or as silence, so that those rings advance by equal amounts.
 */
#include "QueueRouting.h"

#include <array>

namespace QLN
{

namespace
{
// The order of data matters: entry i is the ring for interleaved channel i. Neither list may have
// more than 18 entries, the size of the arrays they are copied into.
QueueRoute route(int channels, std::initializer_list<int> data, std::initializer_list<int> silence,
                 int family)
{
    QueueRoute r;
    r.numChannels = channels;
    for (int ring : data)
        r.data[r.numData++] = ring;
    for (int ring : silence)
        r.silence[r.numSilence++] = ring;
    r.family = family;
    return r;
}

std::array<QueueRoute, 29> buildRoutes()
{
    constexpr int same = QueueRoute::kUnchanged;
    std::array<QueueRoute, 29> t;
    t[0] = route(10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, 0);
    t[1] = route(8, {0, 1, 2, 3, 4, 5, 6, 7}, {8, 9}, 0);
    // Channels 6 and 7 of the data skip to rings 8 and 9, the head-locked pair, while rings 6 and
    // 7 get zeros.
    t[2] = route(8, {0, 1, 2, 3, 4, 5, 8, 9}, {6, 7}, 0);
    t[3] = route(6, {0, 1, 2, 3, 4, 5}, {6, 7, 8, 9}, 0);
    t[4] = route(6, {0, 1, 2, 3, 8, 9}, {4, 5, 6, 7}, 0);
    t[5] = route(4, {0, 1, 2, 3}, {4, 5, 6, 7, 8, 9}, 0);
    // Pair 3, for example, is layout 9 and fills rings 6 and 7. No silence is listed, so a push
    // leaves the other rings as they are.
    for (int pair = 0; pair < 4; ++pair)
        t[static_cast<std::size_t>(6 + pair)] = route(2, {2 * pair, 2 * pair + 1}, {}, 0);
    for (int mono = 0; mono < 8; ++mono)
        t[static_cast<std::size_t>(10 + mono)] = route(1, {mono}, {}, 0);
    t[18] = route(2, {8, 9}, {}, same);
    t[19] = route(1, {8}, {}, same);
    t[20] = route(1, {9}, {}, same);
    t[21] = route(4, {0, 1, 2, 3}, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 1);
    t[22] = route(6, {}, {}, same);
    t[23] = route(9, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16, 17}, 2);
    // Second order with its head-locked pair: the pair goes where the other ambisonic layouts carry it,
    // so that it reaches the head-locked bus channels instead of being spatialised as third order.
    t[24] = route(11, {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 17}, {9, 10, 11, 12, 13, 14, 15}, 2);
    t[25] = route(16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {16, 17}, 3);
    t[26] = route(18, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, {}, 3);
    t[27] = route(1, {}, {}, same);
    t[28] = route(2, {}, {}, same);
    return t;
}

const std::array<QueueRoute, 29>& routes()
{
    static const std::array<QueueRoute, 29> table = buildRoutes();
    return table;
}

constexpr int kHybridRings[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int kFirstOrderRings[] = {0, 1, 2, 3, 16, 17};
constexpr int kSecondOrderRings[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 17};
constexpr int kThirdOrderRings[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
} // namespace

const QueueRoute& queueRouteFor(ChannelLayout layout) noexcept
{
    // Answers layouts outside the table: no channels, no rings and the family left unchanged.
    static const QueueRoute none;
    // The table is built before any audio runs (the queue's constructor asks for it once).
    return layout >= 0 && layout < 29 ? routes()[static_cast<std::size_t>(layout)] : none;
}

int familyRings(int family, const int** rings) noexcept
{
    switch (family)
    {
    case 0:
        *rings = kHybridRings;
        return 10;
    case 1:
        *rings = kFirstOrderRings;
        return 6;
    case 2:
        *rings = kSecondOrderRings;
        return 11;
    case 3:
        *rings = kThirdOrderRings;
        return 18;
    default:
        *rings = nullptr;
        return 0;
    }
}

} // namespace QLN
