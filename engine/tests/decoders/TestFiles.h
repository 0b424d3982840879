#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace QLN::test
{

/** A private scratch folder under $TMPDIR (or /tmp), removed with everything in it when destroyed. */
class ScratchFolder
{
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path(const std::string& name) const { return folder + "/" + name; }

  private:
    std::string folder;
};

/** A folder of test files made once per build tree and shared by the test processes (each test runs in a
    process of its own): when <cache>/<name> is missing, make fills a fresh folder that is then renamed into
    place, so concurrent tests never see a half-made one. Returns the folder, or "" when make failed. Change
    the name when what make writes changes. */
std::string sharedFiles(const std::string& name, bool (*make)(const std::string& folder));

/** Runs a shell command line (built only from the test's own literals and scratch paths); true on
    status 0. */
bool run(const std::string& commandLine);

/** The whole file as bytes (empty when it cannot be read). */
std::vector<std::uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

/** Raw little-endian float samples of a file. */
std::vector<float> readFloats(const std::string& path);

/** Number of open file descriptors of this process. */
int openDescriptorCount();

/** Appends little-endian values. */
void put16(std::vector<std::uint8_t>& b, unsigned v);
void put32(std::vector<std::uint8_t>& b, std::uint32_t v);
void put64(std::vector<std::uint8_t>& b, std::uint64_t v);
void putText(std::vector<std::uint8_t>& b, const char* text);

} // namespace QLN::test
