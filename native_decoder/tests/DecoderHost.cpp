#include "DecoderHost.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace host
{

namespace
{

// Guards lines, so that one thread can deliver a log line while another reads or clears the list.
std::mutex logMutex;
std::vector<std::string> lines;

void receiveLine(const char* line)
{
    std::lock_guard<std::mutex> lock(logMutex);
    lines.emplace_back(line);
}

// The pointer type comes from the field passed in, and the cast is unchecked, so a field must
// match the exported signature exactly. A missing name is reported and binding goes on, so one run
// lists all the missing exports.
template <typename F> void resolve(void* handle, F& function, const char* name)
{
    function = reinterpret_cast<F>(::dlsym(handle, name));
    if (function == nullptr)
        ADD_FAILURE() << "the library does not export " << name;
}

DecoderLibrary load()
{
    DecoderLibrary l;
    // A private folder with the library and the stand-in DNS-SD library beside it: the library's binding
    // looks for the DNS-SD library next to itself first.
    static ScratchFolder folder;
    const std::string copy = folder.path("libQLN_NativeDecoder.so");
    const std::string dns = folder.path("libdns_sd.so.1");
    if (::symlink(OMBRA_NATIVE_DECODER_LIBRARY, copy.c_str()) != 0 ||
        ::symlink(OMBRA_FAKE_DNSSD, dns.c_str()) != 0)
        ADD_FAILURE() << "could not link the libraries into " << folder.get();
    l.handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Returns before any lookup: dlsym with a null handle can search the whole process and bind a
    // function of the same name from elsewhere.
    if (l.handle == nullptr)
    {
        ADD_FAILURE() << "dlopen: " << ::dlerror();
        return l;
    }
    resolve(l.handle, l.create, "Decoder_create");
    resolve(l.handle, l.destroy, "Decoder_destroy");
    resolve(l.handle, l.setTexture, "Decoder_setTexture");
    resolve(l.handle, l.getVideoWidth, "Decoder_getVideoWidth");
    resolve(l.handle, l.getVideoHeight, "Decoder_getVideoHeight");
    resolve(l.handle, l.getFrameRate, "Decoder_getFrameRate");
    resolve(l.handle, l.getDurationSeconds, "Decoder_getDurationSeconds");
    resolve(l.handle, l.getAudioAssetDurationMs, "Decoder_getAudioAssetDurationMs");
    resolve(l.handle, l.getTimeSeconds, "Decoder_getTimeSeconds");
    resolve(l.handle, l.play, "Decoder_play");
    resolve(l.handle, l.pause, "Decoder_pause");
    resolve(l.handle, l.seek, "Decoder_seek");
    resolve(l.handle, l.setListenerOrientation, "Decoder_setListenerOrientation");
    resolve(l.handle, l.setListenerOrientationVectors, "Decoder_setListenerOrientationVectors");
    resolve(l.handle, l.setFocus, "Decoder_setFocus");
    resolve(l.handle, l.setControlHost, "Decoder_setControlHost");
    resolve(l.handle, l.setControlPort, "Decoder_setControlPort");
    resolve(l.handle, l.getDecodingState, "Decoder_getDecodingState");
    resolve(l.handle, l.getRenderEventFunc, "GetRenderEventFunc");
    resolve(l.handle, l.setLogCallback, "SetLogCallback");
    resolve(l.handle, l.resetLogCallback, "ResetLogCallback");
    resolve(l.handle, l.pluginLoad, "UnityPluginLoad");
    resolve(l.handle, l.pluginUnload, "UnityPluginUnload");
    // The binding loaded the stand-in already: this finds the same copy.
    l.dnsHandle = ::dlopen(dns.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only to a library already in the process. Loading it here instead
    // would hide that the binding had not found it.
    if (l.dnsHandle == nullptr)
    {
        ADD_FAILURE() << "the library did not load the DNS-SD library beside it";
        return l;
    }
    resolve(l.dnsHandle, l.dnsRegistrations, "fakeRegistrations");
    resolve(l.dnsHandle, l.dnsLastPort, "fakeLastPort");
    resolve(l.dnsHandle, l.dnsLastRegtype, "fakeLastRegtype");
    return l;
}

} // namespace

DecoderLibrary& library()
{
    // Loaded on the first call, and once even when several threads make that call together.
    static DecoderLibrary l = load();
    return l;
}

std::vector<std::string> logLines()
{
    // Returns a copy, so a test can walk through it while further lines arrive.
    std::lock_guard<std::mutex> lock(logMutex);
    return lines;
}

void clearLog()
{
    std::lock_guard<std::mutex> lock(logMutex);
    lines.clear();
}

DecoderLogCallback logSink()
{
    return &receiveLine;
}

ScratchFolder::ScratchFolder()
{
    // An empty TMPDIR counts as unset; otherwise the folder would be made at the root of the file
    // system.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ombra-natdec-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    // Taken after mkdtemp, which replaces the six X characters in pattern with the folder's real
    // name.
    folder = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The overload with an error code is used because a destructor must not throw. Links in the
    // folder are removed, not the libraries they point to.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::string frameCodeVideo()
{
    // FFV1 is lossless, so the frame code survives exactly, and with -g 1 each frame is a key
    // frame that can be decoded without its neighbours.
    return mediatest::fixture("natdec_code_ffv1.mkv", "-f lavfi -i \"" + mediatest::codeFilter() +
                                                          ",format=bgra\" -t 10 -c:v ffv1 -g 1");
}

std::string frameCodeVideoH264()
{
    // Key frames fall at fixed steps of 60, since scene detection is off: reaching frame 90 means
    // decoding on from frame 60. The B-frames make decoding order differ from display order.
    return mediatest::fixture("natdec_code_h264.mp4", "-f lavfi -i \"" + mediatest::codeFilter() +
                                                          "\" -t 10 -c:v libx264 -g 60 -keyint_min 60 "
                                                          "-sc_threshold 0 -bf 2 -crf 12 -pix_fmt yuv420p");
}

std::string spatialWav()
{
    // Ten copies of one mono tone become ten channels of 16 bits: 2 s at 48000 Hz is 96000 samples
    // per channel, or 1,920,000 bytes of audio data.
    return mediatest::fixture(
        "natdec_spatial.wav",
        "-f lavfi -i \"sine=frequency=440:sample_rate=48000:duration=2\" -filter_complex "
        "\"[0]asplit=10[a0][a1][a2][a3][a4][a5][a6][a7][a8][a9];"
        "[a0][a1][a2][a3][a4][a5][a6][a7][a8][a9]amerge=inputs=10\" -c:a pcm_s16le");
}

std::int64_t frameCodeOf(const std::vector<std::uint8_t>& texels, std::uint32_t width)
{
    // The code is read only from a picture at least 320 texels wide and nine rows high, 11520
    // bytes at that width; anything smaller gives -1 instead of a read past the end.
    if (texels.size() < std::size_t(width) * 9 * 4 || width < 320)
        return -1;
    return mediatest::frameCode(texels.data(), static_cast<int>(width));
}

std::string useUniqueMediaBlocks()
{
    // The process id separates test programs running at once, and the clock's last six digits
    // separate tests within one program. Call this before creating the decoder and before starting
    // threads, because setenv may clash with a concurrent getenv.
    const std::string suffix =
        "-test-" + std::to_string(::getpid()) + "-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    ::setenv("OMBRA_MEDIA_BLOCK_SUFFIX", suffix.c_str(), 1);
    return suffix;
}

Host::Host(std::uint32_t textureWidth, std::uint32_t textureHeight) : texture(textureWidth, textureHeight)
{
    DecoderLibrary& l = library();
    l.pluginLoad(&standIn);
    l.setTexture(static_cast<ID3D11Texture2D*>(&texture));
}

Host::~Host()
{
    DecoderLibrary& l = library();
    // The decoder goes first, while the interfaces and the texture still exist; these members are
    // freed only after this body has run.
    l.destroy();
    l.pluginUnload();
}

int Host::renderEvent()
{
    DecoderLibrary& l = library();
    // The callback runs on the calling thread, so the state read next belongs to this event as
    // long as no other thread issues events.
    l.getRenderEventFunc()(1);
    return l.getDecodingState();
}

bool Host::renderUntil(int wanted, std::chrono::milliseconds timeout)
{
    // The deadline is checked only between events, so a slow event can overrun it, and a timeout
    // of zero issues none.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        if (renderEvent() == wanted)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::uint16_t advertisedSenderPort()
{
    // DNS-SD takes ports in network byte order. Unconverted, port 9000 (0x2328) would read as
    // 10275 (0x2823) on a little-endian machine.
    return ntohs(library().dnsLastPort());
}

} // namespace host
