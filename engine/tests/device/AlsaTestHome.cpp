// Every test of this program runs against ALSA PCMs of its own: HOME points at a temporary folder whose
// .asoundrc defines them, before anything opens the sound library. No sound hardware is needed.
//   qlnnull  a null PCM: takes every rate and any amount of audio at once (not paced)
//   default  the library's default device, a converting plug over qlnnull
//   only44   a plug over qlnnull that runs at 44100 Hz only (it has no rate converter)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

class AlsaTestHome : public testing::Environment
{
  public:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/ombra-alsa-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        std::FILE* f = std::fopen((folder + "/.asoundrc").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(
            "pcm.!default { type plug; slave.pcm \"qlnnull\" }\n"
            "pcm.qlnnull { type null }\n"
            "pcm.only44 { type plug; slave { pcm \"qlnnull\"; rate 44100 } rate_converter \"none\" }\n",
            f);
        std::fclose(f);
        setenv("HOME", folder.c_str(), 1);
        // The library also looks for a JACK server; it must never start one.
        setenv("JACK_NO_START_SERVER", "1", 1);
    }

    void TearDown() override
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

  private:
    std::string folder;
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new AlsaTestHome);

} // namespace
