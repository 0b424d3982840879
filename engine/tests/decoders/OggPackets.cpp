/*
 * Hands a whole Ogg file to libogg in one write and copies out the packets of its first logical
 * stream. Pages go from the sync state to the stream state, which puts packets together again from
 * them.
 */
#include "OggPackets.h"

#include "TestFiles.h"

#include <ogg/ogg.h>

#include <cstring>

namespace QLN::test
{

std::vector<std::vector<std::uint8_t>> readOggPackets(const std::string& path)
{
    const auto bytes = readFile(path);
    std::vector<std::vector<std::uint8_t>> packets;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1)
    {
        if (!started)
        {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            started = true;
        }
        if (ogg_page_serialno(&page) != stream.serialno)
            continue;
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        // A packet can span pages, so a page may complete none. The bytes are copied because
        // libogg's packet points into memory it may reuse.
        while (ogg_stream_packetout(&stream, &packet) == 1)
            packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    if (started)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return packets;
}

} // namespace QLN::test
