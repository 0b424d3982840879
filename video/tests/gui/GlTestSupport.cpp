/*
 * Lets GUI tests draw with real OpenGL, check the resulting pixels and talk to a second process. A
 * test hands a job to the window, which queues it for the GL thread while the calling thread keeps
 * dispatching messages. Inside that job the off-screen target is made, bound, drawn into, read and
 * destroyed, because its calls need the current context. Read-back images start with the bottom
 * row, and the pixel lookup turns that round for callers who count from the top. Test frames carry
 * their number as black and white blocks, so a decoded image can be matched to its frame. The
 * helper process exchanges text lines over two pipes and ends when its input is closed or it is
 * killed.
 */
#include "GlTestSupport.h"

#include "MediaServerLibrary.h"

#include <cstdlib>
#include <unistd.h>

using namespace juce::gl;

namespace VideoTest
{

// Tests the predicate before the clock, so a condition that already holds succeeds even with a
// time-out of 0. Messages are dispatched in slices of 5 ms, which is also about how late a change
// may be noticed. Call it on the message thread, since it runs that thread's loop.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

GlWindow::GlWindow(int width, int height)
{
    setSize(width, height);
    addToDesktop(juce::ComponentPeer::windowIgnoresKeyPresses);
    setTopLeftPosition(20, 20);
    setVisible(true);
    // The renderer and the repaint settings have to be in place before attachTo, which starts the
    // context's own rendering.
    context.setRenderer(this);
    context.setComponentPaintingEnabled(false);
    // Without continuous repainting the GL thread does not keep drawing frames between the jobs.
    context.setContinuousRepainting(false);
    context.attachTo(*this);
}

GlWindow::~GlWindow()
{
    // Detaching here, while the component and its renderer callbacks still exist, stops the GL
    // thread before the members and bases are destroyed.
    context.detach();
}

bool GlWindow::run(const std::function<void()>& job, int timeoutMs)
{
    // Shared between this call and the queued job: after a time-out this function has returned,
    // yet a late job can still set the flag without touching a dead local.
    auto done = std::make_shared<std::atomic<bool>>(false);
    context.executeOnGLThread(
        [job, done](juce::OpenGLContext&)
        {
            job();
            *done = true;
        },
        false);
    // The job was queued without blocking (the false above), so this thread can go on serving
    // messages while it waits.
    return pumpUntil([done] { return done->load(); }, timeoutMs);
}

OffscreenTarget::OffscreenTarget(int w, int h) : width(w), height(h)
{
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The texture has a single level. The default minifying filter expects mipmaps and would leave
    // it incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Depth goes into a renderbuffer because it is needed for the depth test alone and is not read
    // back.
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

OffscreenTarget::~OffscreenTarget()
{
    // Needs the context current, so the target has to go out of scope inside the GL job that made
    // it.
    glDeleteFramebuffers(1, &frameBuffer);
    glDeleteRenderbuffers(1, &depth);
    glDeleteTextures(1, &colour);
}

void OffscreenTarget::bind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glViewport(0, 0, width, height);
}

// Returns to framebuffer 0 but leaves the viewport at the target's size.
void OffscreenTarget::unbind()
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<std::uint8_t> OffscreenTarget::read() const
{
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    // Binds its own framebuffer first, so it also works after unbind, and leaves it bound
    // afterwards.
    glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

juce::Colour pixelAt(const std::vector<std::uint8_t>& rgba, int width, int height, int x, int yFromTop)
{
    // Flips the row, as row 0 of the data is the bottom one: with height 128, yFromTop = 0 reads
    // row 127. Both coordinates must lie inside the image, as there is no range check.
    const std::size_t at = (std::size_t(height - 1 - yFromTop) * std::size_t(width) + std::size_t(x)) * 4;
    return juce::Colour::fromRGBA(rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]);
}

std::vector<std::uint8_t> testFrame(int frame)
{
    std::vector<std::uint8_t> bgra(std::size_t(kVideoWidth) * kVideoHeight * 4);
    for (int y = 0; y < kVideoHeight; ++y)
        for (int x = 0; x < kVideoWidth; ++x)
        {
            juce::Colour c;
            // Column x / 32 picks the bit, so frame 5 (binary 101) has blocks 0 and 2 white. Eight
            // blocks hold 0 to 255, after which the pattern repeats.
            if (y < 32)
                c = ((frame >> (x / 32)) & 1) != 0 ? juce::Colours::white : juce::Colours::black;
            else
                c = x < kVideoWidth / 2 ? kLeftColour : kRightColour;
            std::uint8_t* p = &bgra[(std::size_t(y) * kVideoWidth + std::size_t(x)) * 4];
            // Bytes are written in B, G, R, A order to match the bgra pixel format given to
            // ffmpeg.
            p[0] = c.getBlue();
            p[1] = c.getGreen();
            p[2] = c.getRed();
            p[3] = 255;
        }
    return bgra;
}

int decodeFrameNumber(const std::vector<std::uint8_t>& rgba, int width, int height)
{
    int frame = 0;
    for (int bit = 0; bit < 8; ++bit)
    {
        // Samples the middle of each block, scaled to the image: at 256 x 128 that is x = 16, 48,
        // 80 and so on in row 16, well away from the block edges.
        const juce::Colour c =
            pixelAt(rgba, width, height, bit * width / 8 + width / 16, 16 * height / kVideoHeight);
        // The blocks are black or white, so one channel against a half-way threshold is enough and
        // small colour errors do no harm.
        if (c.getRed() > 128)
            frame |= 1 << bit;
    }
    return frame;
}

bool makeTestVideo(const juce::File& file, int seconds)
{
    const juce::File raw = file.getSiblingFile(file.getFileNameWithoutExtension() + ".bgra");
    {
        // The inner scope closes the stream, and so writes out its buffer, before ffmpeg opens the
        // file.
        juce::FileOutputStream out(raw);
        if (!out.openedOk())
            return false;
        // A FileOutputStream on an existing file starts at its end. Going back to 0 and truncating
        // removes frames left from an earlier run.
        out.setPosition(0);
        out.truncate();
        for (int frame = 0; frame < seconds * kVideoFps; ++frame)
        {
            const auto bytes = testFrame(frame);
            out.write(bytes.data(), bytes.size());
        }
    }
    juce::ChildProcess ffmpeg;
    // Raw video has no header, so pixel format, size and rate must stand before -i. With -g 1 each
    // frame is a key frame and can be decoded without its neighbours.
    const juce::StringArray args{"ffmpeg",
                                 "-v",
                                 "error",
                                 "-y",
                                 "-f",
                                 "rawvideo",
                                 "-pix_fmt",
                                 "bgra",
                                 "-s",
                                 juce::String(kVideoWidth) + "x" + juce::String(kVideoHeight),
                                 "-r",
                                 juce::String(kVideoFps),
                                 "-i",
                                 raw.getFullPathName(),
                                 "-c:v",
                                 "ffv1",
                                 "-level",
                                 "3",
                                 "-g",
                                 "1",
                                 "-pix_fmt",
                                 "bgra",
                                 file.getFullPathName()};
    const bool ok = ffmpeg.start(args) && ffmpeg.waitForProcessToFinish(60000) && ffmpeg.getExitCode() == 0;
    // The raw file goes whether or not the encoding worked; it takes 131072 bytes per frame,
    // nearly 4 MB for a second.
    raw.deleteFile();
    return ok && file.existsAsFile();
}

std::string uniqueBlockName()
{
    // The process id keeps test processes that run at the same time apart.
    return "OmbraVideoTest" + std::to_string(getpid());
}

void useTestMediaServer()
{
    setenv("OMBRA_TEST_MEDIA_BLOCK", uniqueBlockName().c_str(), 1);
    QLN::setMediaServerLibraryPath(OMBRA_TEST_MEDIA_LIBRARY);
}

} // namespace VideoTest

#include <csignal>
#include <poll.h>
#include <sys/wait.h>

namespace VideoTest
{

HelperProcess::HelperProcess(const std::vector<std::string>& argv)
{
    int in[2], out[2];
    // On failure pid stays -1, so running() reports false.
    if (pipe(in) != 0 || pipe(out) != 0)
        return;
    pid = fork();
    if (pid == 0)
    {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // If the child kept the write end of its own input, it would never see the end of that
        // input when the parent closes its side.
        close(in[1]);
        close(out[0]);
        std::vector<char*> args;
        // The pointers borrow the strings in argv, which stay alive until execv replaces the
        // process. The list must not be empty, and its first entry must be a path, because execv
        // does not search PATH.
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv failed. _exit leaves without running the exit handlers or
        // flushing the buffers copied from the test process.
        _exit(127);
    }
    // The parent drops the child's ends; with out[1] still open here, reading would never report
    // the end of the output.
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
}

HelperProcess::~HelperProcess()
{
    // Closing the input comes first: it is the child's signal to finish, and waitpid then blocks
    // until it does. A helper must therefore leave when its input ends.
    if (input >= 0)
        close(input);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    if (output >= 0)
        close(output);
}

void HelperProcess::writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    if (input >= 0 && write(input, text.data(), text.size()) < 0)
        return;
}

// Bytes after the newline stay in pending for the next call: if "a" and "b" arrive as two lines in
// one read, the second call returns "b" without reading. An empty line in the output looks the
// same as a time-out.
std::string HelperProcess::readLine(int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
    while (pending.find('\n') == std::string::npos)
    {
        // The unsigned difference taken as a signed int becomes zero or negative once the deadline
        // has passed, even if the millisecond counter wrapped in between.
        const int left = int(end - juce::Time::getMillisecondCounter());
        if (left <= 0 || output < 0)
            return {};
        pollfd p{output, POLLIN, 0};
        // Waits at most 50 ms at a time, and both a quiet pipe and an interrupted poll go back to
        // the deadline check.
        if (poll(&p, 1, std::min(left, 50)) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(output, buffer, sizeof(buffer));
        if (n <= 0)
            return {};
        pending.append(buffer, std::size_t(n));
    }
    const auto newline = pending.find('\n');
    std::string line = pending.substr(0, newline);
    pending.erase(0, newline + 1);
    return line;
}

void HelperProcess::kill()
{
    if (pid > 0)
    {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        // Marks the child as already collected, so the destructor does not wait for it again and
        // running() turns false.
        pid = -1;
    }
}

} // namespace VideoTest
