/*
 * Gives the decoder tests their files: scratch folders, a cache of generated files, whole-file
 * reads and writes, and builders that append header fields to a byte vector. Folders are removed
 * through the shell with run(), so their paths stand in single quotes and must not contain one.
 */
#include "TestFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace QLN::test
{

ScratchFolder::ScratchFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ombra-decoders-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with a terminator.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("no scratch folder");
    folder = name.data();
}

ScratchFolder::~ScratchFolder()
{
    run("rm -rf '" + folder + "'");
}

std::string sharedFiles(const std::string& name, bool (*make)(const std::string& folder))
{
    const std::string cache = OMBRA_ENGINE_IO_TEST_CACHE;
    const std::string folder = cache + "/" + name;
    struct stat st
    {
    };
    // A folder under the final name is taken as complete, because only the rename below puts it
    // there.
    if (stat(folder.c_str(), &st) == 0)
        return folder;
    run("mkdir -p '" + cache + "'");
    // Made beside the target, so the rename stays within one file system.
    std::string pattern = folder + ".making-XXXXXX";
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    if (mkdtemp(temporary.data()) == nullptr)
        return {};
    const std::string made = temporary.data();
    if (!make(made))
    {
        run("rm -rf '" + made + "'");
        return {};
    }
    if (std::rename(made.c_str(), folder.c_str()) != 0) // another test made it first
        run("rm -rf '" + made + "'");
    return folder;
}

bool run(const std::string& commandLine)
{
    return std::system((commandLine + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<float> readFloats(const std::string& path)
{
    const auto bytes = readFile(path);
    // Whole floats only: 10 bytes give 2 samples and the last 2 bytes are dropped.
    std::vector<float> samples(bytes.size() / 4);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
    return samples;
}

int openDescriptorCount()
{
    // The entries "." and ".." and the descriptor opendir holds are counted too, so compare two
    // results rather than read one alone.
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (readdir(d) != nullptr)
            ++count;
        closedir(d);
    }
    return count;
}

void put16(std::vector<std::uint8_t>& b, unsigned v)
{
    // Keeps the low 16 bits, so a negative sample works: -2 is stored as FE FF.
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put64(std::vector<std::uint8_t>& b, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putText(std::vector<std::uint8_t>& b, const char* text)
{
    // The terminator is not written; a tag that needs one, like "pcm", gets its zero separately.
    b.insert(b.end(), text, text + std::strlen(text));
}

} // namespace QLN::test
