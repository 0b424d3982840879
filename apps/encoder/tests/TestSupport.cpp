/*
 * Gives the encoder tests their temp folders, computed audio input and child processes.
 * SyntheticReader hands out samples made on demand, so a test can feed an encoder without an audio
 * file. runProgram sends the child's output streams to files in a TempFolder of its own, waits for
 * the child to end, and reads both files back before that folder is removed on return.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace EncoderTest
{

TempFolder::TempFolder()
{
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string.
    std::string pattern =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString() +
        "/ombra-encoder-test-XXXXXX";
    folder = juce::File(::mkdtemp(pattern.data()));
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

SyntheticReader::SyntheticReader(int channels, double rate, juce::int64 length,
                                 std::function<float(int, juce::int64)> s)
    : juce::AudioFormatReader(nullptr, "synthetic"), signal(std::move(s))
{
    numChannels = static_cast<unsigned int>(channels);
    sampleRate = rate;
    lengthInSamples = length;
    bitsPerSample = 32;
    // With this flag set, callers take the int buffers as floats, which is why readSamples writes
    // through a float pointer.
    usesFloatingPointData = true;
}

bool SyntheticReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    for (int c = 0; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
        {
            auto* dest = reinterpret_cast<float*>(destChannels[c]) + startOffsetInDestBuffer;
            for (int i = 0; i < numSamples; ++i)
            {
                // Reads before 0 or past the end give silence: with a length of 100, index 99
                // calls signal and index 100 yields 0.
                const juce::int64 index = startSampleInFile + i;
                dest[i] = index >= 0 && index < lengthInSamples ? signal(c, index) : 0.0f;
            }
        }
    return true;
}

bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& cwd)
{
    TempFolder streams;
    const std::string outPath = streams.file("out").getFullPathName().toStdString();
    const std::string errPath = streams.file("err").getFullPathName().toStdString();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        // An entry without '=' yields its whole text as the name, so "DISPLAY" drops the inherited
        // variable here and adds nothing below.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& change : environment)
            if (change.substr(0, change.find('=')) == name)
                replaced = true;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& change : environment)
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    // These hold pointers into env and argvCopy, which must not change until the spawn is done.
    std::vector<char*> envp, args;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    ProgramResult result;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0)
    {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by signal 9 gives 137; a failed spawn leaves exitCode at -1.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = juce::File(outPath).loadFileAsString().toStdString();
    result.err = juce::File(errPath).loadFileAsString().toStdString();
    return result;
}

} // namespace EncoderTest
