// ombra_crash_helper: a small application for the crash-report tests.
//
//   ombra_crash_helper crash segv|abort <allocation record>
//       installs the crash handler, then faults. Any allocation after the fault (inside the handler) is
//       written to the allocation record.
//   ombra_crash_helper start --ready-file F --result-file F [--log F] [--then view|send|close|none]
//                            [--press-at <ms>]
//       starts like an application of the suite; once its windows are up it writes the number of crash
//       dialogs on screen into the ready file, presses the named dialog button a little later, waits for
//       the dialogs to close and writes "dialogs=<n> log=<0|1>" into the result file.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/app/AppHooks.h"
#include "ui/services/CrashReports.h"
#include "ui/widgets/CrashDialog.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace
{
volatile std::sig_atomic_t watchAllocations = 0;
char allocationRecord[4096];
} // namespace

// Every allocation of this process passes here, so that the crash handler can be caught allocating.
// (A sanitizer build has its own allocator; the check is left to the plain build.)
#ifndef __SANITIZE_ADDRESS__
namespace
{
void noteAllocation()
{
    if (!watchAllocations || allocationRecord[0] == '\0')
        return;
    const int fd = ::open(allocationRecord, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0)
    {
        const char text[] = "allocation in the crash handler\n";
        (void)!::write(fd, text, sizeof(text) - 1);
        ::close(fd);
    }
}
} // namespace

extern "C" void* malloc(size_t n)
{
    noteAllocation();
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc(p, n);
}
#endif

// Exported, so that the crash log names it.
// The fault is meant: sanitizer builds must let it reach the crash handler.
extern "C" __attribute__((noinline, visibility("default"), no_sanitize("undefined"))) void
crashHelperFault(const char* kind)
{
    watchAllocations = 1;
    if (std::strcmp(kind, "abort") == 0)
        std::abort();
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

namespace
{
int crash(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    std::strncpy(allocationRecord, argv[3], sizeof(allocationRecord) - 1);
    installCrashHandler();
    crashHelperFault(argv[2]);
    return 0;
}

int dialogsOnScreen()
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* d = dynamic_cast<QLN::CrashDialog*>(desktop.getComponent(i));
            d != nullptr && d->isShowing())
            ++n;
    return n;
}

QLN::CrashDialog* firstDialog()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* d = dynamic_cast<QLN::CrashDialog*>(desktop.getComponent(i)))
            return d;
    return nullptr;
}

class HelperApplication : public juce::JUCEApplication, private juce::Timer
{
  public:
    const juce::String getApplicationName() override { return "Ombra Crash Helper"; }
    const juce::String getApplicationVersion() override { return "3.3.1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        for (int i = 1; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--ready-file")
                readyFile = args[i + 1];
            else if (args[i] == "--result-file")
                resultFile = args[i + 1];
            else if (args[i] == "--log")
                juce::Logger::setCurrentLogger(logger = new juce::FileLogger(juce::File(args[i + 1]), {}));
            else if (args[i] == "--then")
                then = args[i + 1];
            else if (args[i] == "--press-at")
                pressAt = (juce::uint32)args[i + 1].getIntValue();
        }
        // What every application's main component does.
        hooks = std::make_unique<juce::SharedResourcePointer<AppHooks>>();
        started = juce::Time::getMillisecondCounter();
        startTimer(50);
    }

    void shutdown() override
    {
        stopTimer();
        hooks.reset();
        juce::Logger::setCurrentLogger(nullptr);
        delete logger;
    }

  private:
    void timerCallback() override
    {
        const auto elapsed = juce::Time::getMillisecondCounter() - started;
        if (stage == 0 && elapsed > 500)
        {
            juce::File(readyFile).replaceWithText("dialogs=" + juce::String(dialogsOnScreen()));
            stage = 1;
        }
        else if (stage == 1 && elapsed > pressAt)
        {
            if (auto* d = firstDialog())
            {
                if (then == "view")
                    d->getViewButton().triggerClick();
                else if (then == "send")
                    d->getSendButton().triggerClick();
                else if (then == "close")
                    d->getCloseButton().triggerClick();
            }
            stage = 2;
        }
        else if (stage == 2 &&
                 (dialogsOnScreen() == 0 || elapsed > 9000 || (then == "view" && elapsed > pressAt + 1000)))
        {
            juce::File(resultFile)
                .replaceWithText("dialogs=" + juce::String(dialogsOnScreen()) +
                                 " log=" + (getCrashLogFile().existsAsFile() ? "1" : "0"));
            stage = 3;
            quit();
        }
    }

    juce::String readyFile, resultFile, then = "none";
    juce::FileLogger* logger = nullptr;
    std::unique_ptr<juce::SharedResourcePointer<AppHooks>> hooks;
    juce::uint32 started = 0;
    // When the button is pressed, in milliseconds after the start.
    juce::uint32 pressAt = 800;
    int stage = 0;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new HelperApplication();
}

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "crash") == 0)
        return crash(argc, argv);
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main(argc, (const char**)argv);
}
