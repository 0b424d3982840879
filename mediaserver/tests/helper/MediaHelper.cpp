// A second process for the media server tests, using only the library's exports.
//   media_helper serve NAME [FILE PARAMETER]   serves a block; reads "seek SECONDS" lines on standard
//                                              input, answers "ok" / "busy"; ends at end of input
//   media_helper read NAME FRAME OUT TIMEOUT_MS reads the slot holding FRAME (-1: the requested frame)
//                                              and writes its pixels to OUT ("-": nowhere)
//   media_helper die NAME                      kills itself inside its consumer of the first slot it gets
#include "mediaserver/MediaServerLibrary.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

int serve(const char* name, const char* file, int parameter)
{
    auto server = QLN::getServer(name);
    if (!server)
    {
        std::printf("refused\n");
        std::fflush(stdout);
        return 2;
    }
    if (file != nullptr)
    {
        server->open(file, parameter);
        while (server->getState() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("ready %d\n", server->getState());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line.rfind("seek ", 0) == 0)
        {
            const int result = server->seek(std::strtof(line.c_str() + 5, nullptr));
            std::printf("%s %d\n", result == 0 ? "ok" : "busy", result);
            std::fflush(stdout);
        }
    }
    return 0;
}

int read(const char* name, long long wanted, const char* out, int timeoutMs)
{
    auto client = QLN::getClient(name);
    if (!client)
    {
        std::printf("noblock\n");
        return 2;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<unsigned char> pixels;
    bool found = false;
    std::int64_t index = -1;
    int width = 0, height = 0;
    float pts = 0.0f;
    while (!found && std::chrono::steady_clock::now() < end)
    {
        std::int64_t target = wanted;
        if (wanted < 0 && client->getRequestedFrame(target) != 0)
            break;
        const int result = client->readNextFrame(
            [&](QLN::VideoFrame& frame)
            {
                if (frame.frameIndex != target)
                    return;
                // The size comes from shared memory: never trust it beyond the slot.
                if (frame.width <= 0 || frame.height <= 0 ||
                    std::size_t(frame.width) * std::size_t(frame.height) * 4 > QLN::kFramePixelBytes)
                    return;
                pixels.assign(frame.pixels, frame.pixels + std::size_t(frame.width) * frame.height * 4);
                index = frame.frameIndex;
                width = frame.width;
                height = frame.height;
                pts = frame.ptsSeconds;
                found = true;
            });
        if (result == 5)
        {
            std::printf("gone\n");
            return 4;
        }
        if (result != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (!found)
    {
        std::printf("timeout\n");
        return 3;
    }
    if (std::strcmp(out, "-") != 0)
    {
        FILE* f = std::fopen(out, "wb");
        if (f == nullptr || std::fwrite(pixels.data(), 1, pixels.size(), f) != pixels.size())
            return 5;
        std::fclose(f);
    }
    std::printf("frame %lld %d %d %.6f\n", static_cast<long long>(index), width, height, pts);
    return 0;
}

int dieWhileReading(const char* name)
{
    auto client = QLN::getClient(name);
    if (!client)
    {
        std::printf("noblock\n");
        return 2;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end)
    {
        client->readNextFrame([](QLN::VideoFrame&) { std::raise(SIGKILL); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("timeout\n");
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "serve") == 0)
        return serve(argv[2], argc >= 5 ? argv[3] : nullptr, argc >= 5 ? std::atoi(argv[4]) : 0);
    if (argc == 6 && std::strcmp(argv[1], "read") == 0)
        return read(argv[2], std::atoll(argv[3]), argv[4], std::atoi(argv[5]));
    if (argc == 3 && std::strcmp(argv[1], "die") == 0)
        return dieWhileReading(argv[2]);
    std::fprintf(
        stderr,
        "usage: media_helper serve NAME [FILE PARAMETER] | read NAME FRAME OUT TIMEOUT_MS | die NAME\n");
    return 1;
}
