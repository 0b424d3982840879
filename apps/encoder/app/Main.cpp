#include "BuiltInEncoders.h"
#include "CommandLine.h"
#include "EncoderApplication.h"
#include "EncoderLog.h"

// With arguments the encoder runs its command line here, before JUCE's application and message loop exist:
// no window, no dialog and no display are involved. Without arguments the window opens.
int main(int argc, char* argv[])
{
    QLN::EncoderApp::registerBuiltInEncoders();
    if (argc >= 2)
    {
        QLN::EncoderApp::ScopedEncoderLog log;
        juce::StringArray parameters;
        for (int i = 1; i < argc; ++i)
            parameters.add(juce::String::fromUTF8(argv[i]));
        return runCommandLine(makeArgumentVector(parameters));
    }
    juce::JUCEApplicationBase::createInstance = &QLN::createEncoderApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
