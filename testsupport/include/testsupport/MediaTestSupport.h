#pragma once

// Helpers of the media server's and the native decoder's tests: fixture videos made once with Debian's
// ffmpeg, unique block names, a second process, and reading the frame number burned into the fixtures.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace mediatest
{

/** Runs a shell command; returns its exit status and (optionally) its standard output. */
inline int run(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output != nullptr)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool fileExists(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0;
}

/** A fixture file made by ffmpeg with the given arguments (inputs, filters, codec; the output path
    is appended). Made once into the build's fixture folder; concurrent test processes each write a
    private file and rename it into place. */
inline std::string fixture(const std::string& fileName, const std::string& ffmpegArguments)
{
    const std::string folder = OMBRA_MEDIA_FIXTURES;
    const std::string path = folder + "/" + fileName;
    if (fileExists(path))
        return path;
    run("mkdir -p '" + folder + "'");
    const std::string extension = fileName.substr(fileName.rfind('.'));
    const std::string temporary = folder + "/.tmp-" + std::to_string(getpid()) + "-" + fileName;
    const std::string command = "ffmpeg -nostdin -v error -y " + ffmpegArguments + " '" + temporary + "'";
    if (run(command + " 2>&1") != 0 || rename(temporary.c_str(), path.c_str()) != 0)
    {
        ADD_FAILURE() << "could not make the fixture: " << command;
        return {};
    }
    return path;
}

/** Burns the frame number N into the top 16 rows: bit b is block b (20 pixels wide) white or black. */
inline std::string codeFilter(int width = 320, int height = 160, int rate = 30)
{
    const std::string bit = "255*mod(floor(N/pow(2\\,floor(X/20)))\\,2)";
    auto channel = [&](const char* c)
    { return std::string(c) + "='if(lt(Y\\,16)\\," + bit + "\\," + c + "(X\\,Y))'"; };
    return "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":rate=" + std::to_string(rate) + ",format=rgb24,geq=" + channel("r") + ":" + channel("g") + ":" +
           channel("b");
}

/** 4 s of 320x160 H.264 at 30 fps: key frames 50 apart, three B-frames, frame numbers burned in. */
inline std::string h264CodeVideo()
{
    return fixture("code_h264.mp4", "-f lavfi -i \"" + codeFilter() +
                                        "\" -t 4 -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 -bf 3 "
                                        "-crf 18 -pix_fmt yuv420p");
}

/** 2 s of lossless 320x160 FFV1 in BGRA at 30 fps, frame numbers burned in. */
inline std::string ffv1CodeVideo()
{
    return fixture("code_ffv1.mkv", "-f lavfi -i \"" + codeFilter() + ",format=bgra\" -t 2 -c:v ffv1 -g 1");
}

/** Reads and writes the bits of an H.264 parameter set (without its emulation-prevention bytes). */
class BitCursor
{
  public:
    explicit BitCursor(const std::vector<std::uint8_t>& bytes) : data(bytes) {}
    unsigned bit() { return (data.at(at / 8) >> (7 - at % 8)) & 1u; }
    unsigned bits(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; ++i, ++at)
            v = (v << 1) | bit();
        return v;
    }
    unsigned golomb()
    {
        int zeros = 0;
        for (; bit() == 0; ++at)
            ++zeros;
        ++at;
        return (1u << zeros) - 1 + bits(zeros);
    }
    const std::vector<std::uint8_t>& data;
    std::size_t at = 0;
};

/** The bytes of an Annex B H.264 stream whose sequence parameter set declares width x height (multiples of
    16): the baseline stream's own set with its two size fields rewritten, the rest kept bit for bit. What
    follows (the coded pictures) stays as it was, so the file is small whatever size it claims. */
inline std::string withDeclaredSize(const std::string& annexB, unsigned width, unsigned height)
{
    const std::size_t start = annexB.find(std::string("\0\0\0\1\x67", 5));
    if (start == std::string::npos)
        return {};
    const std::size_t begin = start + 5;
    const std::size_t end = annexB.find(std::string("\0\0\1", 3), begin);
    std::vector<std::uint8_t> rbsp;
    for (std::size_t i = begin, zeros = 0; i < end; ++i)
    {
        const auto b = static_cast<std::uint8_t>(annexB[i]);
        if (zeros >= 2 && b == 3)
        {
            zeros = 0;
            continue;
        }
        rbsp.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    BitCursor in(rbsp);
    const unsigned profile = in.bits(8);
    in.bits(16); // constraint flags, level
    in.golomb(); // set id
    if (profile != 66)
        return {}; // only the baseline layout is followed here
    in.golomb();   // log2 of the largest frame number - 4
    if (in.golomb() == 0)
        in.golomb(); // log2 of the largest picture order count - 4
    in.golomb();     // reference frames
    in.bits(1);      // gaps allowed
    const std::size_t sizeAt = in.at;
    in.golomb();
    in.golomb();
    const std::size_t afterSize = in.at;

    std::vector<bool> out;
    for (std::size_t i = 0; i < sizeAt; ++i)
        out.push_back((rbsp[i / 8] >> (7 - i % 8)) & 1u);
    for (unsigned value : {width / 16 - 1, height / 16 - 1})
    {
        const unsigned coded = value + 1;
        int length = 0;
        while ((coded >> length) > 1)
            ++length;
        for (int i = 0; i < length; ++i)
            out.push_back(false);
        for (int i = length; i >= 0; --i)
            out.push_back((coded >> i) & 1u);
    }
    std::size_t last = rbsp.size() * 8;
    while (last > afterSize && ((rbsp[(last - 1) / 8] >> (7 - (last - 1) % 8)) & 1u) == 0)
        --last; // the stop bit ends the set
    for (std::size_t i = afterSize; i < last; ++i)
        out.push_back((rbsp[i / 8] >> (7 - i % 8)) & 1u);
    while (out.size() % 8 != 0)
        out.push_back(false);

    std::string escaped;
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < out.size(); i += 8)
    {
        std::uint8_t b = 0;
        for (int k = 0; k < 8; ++k)
            b = static_cast<std::uint8_t>((b << 1) | (out[i + k] ? 1 : 0));
        if (zeros >= 2 && b <= 3)
        {
            escaped.push_back(3);
            zeros = 0;
        }
        escaped.push_back(static_cast<char>(b));
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return annexB.substr(0, begin) + escaped + annexB.substr(end);
}

/** A few kilobytes of H.264 (three 64x64 pictures) whose header declares width x height: the raw Annex B
    stream (".h264") or the same in MP4 (".mp4", where the container declares the size too). */
inline std::string oversizedH264(unsigned width, unsigned height, const std::string& extension)
{
    const std::string small =
        fixture("tiny_baseline.h264", "-f lavfi -i testsrc=size=64x64:rate=25 -frames:v 3 "
                                      "-c:v libx264 -profile:v baseline -preset ultrafast "
                                      "-pix_fmt yuv420p -f h264");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string raw = std::string(OMBRA_MEDIA_FIXTURES) + "/declared_" + size + ".h264";
    if (!fileExists(raw))
    {
        std::ifstream in(small, std::ios::binary);
        const std::string crafted =
            withDeclaredSize(std::string(std::istreambuf_iterator<char>(in), {}), width, height);
        if (crafted.empty())
        {
            ADD_FAILURE() << "no baseline parameter set in " << small;
            return {};
        }
        const std::string temporary = raw + ".tmp-" + std::to_string(getpid());
        std::ofstream(temporary, std::ios::binary) << crafted;
        rename(temporary.c_str(), raw.c_str());
    }
    if (extension == ".h264")
        return raw;
    // The remuxing ffmpeg must not decode the pictures at the declared size itself.
    return fixture("declared_" + size + extension, "-max_pixels 4096 -r 25 -i '" + raw + "' -c copy");
}

/** ffmpeg's own BGRA decode of a file, every frame in a row. */
inline std::string bgraReference(const std::string& video, const std::string& fileName)
{
    return fixture(fileName, "-i '" + video + "' -f rawvideo -pix_fmt bgra");
}

inline std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/** The burned-in frame number of a 320-pixel-wide BGRA frame. */
inline int frameCode(const std::uint8_t* bgra, int width = 320)
{
    int code = 0;
    for (int b = 0; b < 16; ++b)
    {
        const std::uint8_t* pixel = bgra + (std::size_t(8) * width + 20 * b + 10) * 4;
        if (pixel[0] > 128)
            code |= 1 << b;
    }
    return code;
}

/** A block name no other test (or test process) uses. */
inline std::string uniqueName(const char* tag)
{
    static std::atomic<int> counter{0};
    return std::string("OmbraTest-") + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

inline bool blockExists(const std::string& name)
{
    return fileExists("/dev/shm/" + name);
}

/** Gives the per-user block names of this test process a suffix of their own, so that a test never meets the
    block a running product of the same user holds. */
struct TestBlockSuffix
{
    TestBlockSuffix() { setenv("OMBRA_MEDIA_BLOCK_SUFFIX", ("-test" + std::to_string(getpid())).c_str(), 1); }
    ~TestBlockSuffix() { unsetenv("OMBRA_MEDIA_BLOCK_SUFFIX"); }
};

/** Removes a block name a test may have left behind (for example after killing its server). */
struct BlockNameGuard
{
    std::string name;
    ~BlockNameGuard() { unlink(("/dev/shm/" + name).c_str()); }
};

/** A child process with a pipe to its standard input and one from its standard output. */
class Child
{
  public:
    explicit Child(const std::vector<std::string>& arguments)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild = in[1];
        fromChild = out[0];
    }
    ~Child()
    {
        if (toChild >= 0)
            close(toChild);
        if (pid > 0 && !reaped)
        {
            kill(pid, SIGKILL);
            wait();
        }
        if (fromChild >= 0)
            close(fromChild);
    }

    bool running() const { return pid > 0; }

    void send(const std::string& line)
    {
        const std::string text = line + "\n";
        ASSERT_EQ(write(toChild, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    /** The next line of output, or "" after the time-out or at the end of the output. */
    std::string readLine(int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            const auto newline = buffered.find('\n');
            if (newline != std::string::npos)
            {
                std::string line = buffered.substr(0, newline);
                buffered.erase(0, newline + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0)
                return {};
            pollfd p{fromChild, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(fromChild, chunk, sizeof(chunk));
            if (n <= 0)
                return {};
            buffered.append(chunk, static_cast<size_t>(n));
        }
    }

    void closeInput()
    {
        close(toChild);
        toChild = -1;
    }

    void killHard() { kill(pid, SIGKILL); }

    /** Waits for the child to end; its exit status, or -1 when it was killed. */
    int wait()
    {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
    bool reaped = false;
    std::string buffered;
};

/** Waits until pred() holds or the time is up. */
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace mediatest
