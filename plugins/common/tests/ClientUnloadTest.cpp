#include "testsupport/UiServerTestSupport.h"

#include "pluginshell/UIStatus.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

namespace QLN::UI::ClientTest
{
namespace
{

std::size_t entries(const char* folder)
{
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        (void)entry;
        ++n;
    }
    return n;
}

// A host loads a plug-in, uses it and unloads it, again and again: the library's loop thread ends with the
// library, and no thread or socket stays behind.
TEST(ClientUnload, LoadingAndUnloadingTheLibraryLeavesNoThreadOrSocket)
{
    UiTest::RunningServer server;
    ASSERT_EQ(server.status, Status::Running);
    const std::size_t threads = entries("/proc/self/task");
    const std::size_t files = entries("/proc/self/fd");

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        void* module = ::dlopen(OMBRA_TEST_CLIENT_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << ::dlerror();
        auto run = reinterpret_cast<int (*)(std::uint16_t)>(::dlsym(module, "ombraRunClient"));
        ASSERT_NE(run, nullptr);
        EXPECT_EQ(run(server.port), static_cast<int>(Status::Connected));
        ASSERT_EQ(::dlclose(module), 0);
        EXPECT_EQ(::dlopen(OMBRA_TEST_CLIENT_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr)
            << "the library stayed mapped";
    }
    EXPECT_EQ(entries("/proc/self/task"), threads);
    // The server closes its ends of the links on its own loop; give it a moment.
    for (int i = 0; i < 200 && entries("/proc/self/fd") != files; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(entries("/proc/self/fd"), files);
}

} // namespace
} // namespace QLN::UI::ClientTest
