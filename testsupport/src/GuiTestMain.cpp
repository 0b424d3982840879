// main() of the JUCE tests that need the message manager and a display.
#include <cstdio>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Last: Xlib's macros clash with the names above.
#include <X11/Xlib.h>

namespace
{
// libX11's default handler ends the process on any protocol error; report and carry on instead.
int reportXError(Display*, XErrorEvent* e)
{
    std::fprintf(stderr, "X error: code %d, request %d.%d\n", e->error_code, e->request_code, e->minor_code);
    return 0;
}

class JuceEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        XSetErrorHandler(reportXError);
    }
    void TearDown() override { initialiser.reset(); }

  private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);
    return RUN_ALL_TESTS();
}
