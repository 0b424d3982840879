#pragma once

// Gives the test process its own temporary folder (the UI server writes its address file there), so that
// test processes running side by side do not share one, and removes it at exit.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace shelltest
{

class ProcessTempDir
{
  public:
    ProcessTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ombra-shell-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
        {
            path = pattern;
            ::setenv("TMPDIR", path.c_str(), 1);
        }
    }
    ~ProcessTempDir()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }

  private:
    std::string path;
};

inline ProcessTempDir processTempDir;

} // namespace shelltest
