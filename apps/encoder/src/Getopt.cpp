/*
 * Stores registered options in one list and uses it both to scan an argument vector and to lay out
 * the usage table. parseOptions translates the list into the short-option string and long-option
 * array of getopt_long, then loops over its results and stores each value as text under the
 * option's long name, whichever form was typed. Conversion to a flag or number happens later, when
 * Values is read. Values holds copies, so it stays usable after the argument vector is gone.
 */
#include "Getopt.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <getopt.h>
#include <sstream>

bool Getopt::Values::isSet(const std::string& longName) const
{
    return map.count(longName) != 0;
}

// defaultValue counts only for a name that was not registered as a flag, because parseOptions
// seeds the registered ones with "false".
bool Getopt::Values::getFlag(const std::string& longName, bool defaultValue) const
{
    const auto found = map.find(longName);
    return found == map.end() ? defaultValue : found->second == "true";
}

double Getopt::Values::getDouble(const std::string& longName, double defaultValue) const
{
    const auto found = map.find(longName);
    if (found == map.end())
        return defaultValue;
    std::istringstream stream(found->second);
    // With the classic locale "1.5" reads as 1.5 even where the global locale uses a decimal
    // comma.
    stream.imbue(std::locale::classic());
    double value = 0.0;
    stream >> value;
    // A failed extraction leaves 0 (C++11 onwards), so a text without a leading number reads as 0.
    return value;
}

std::string Getopt::Values::getString(const std::string& longName, const std::string& defaultValue) const
{
    const auto found = map.find(longName);
    return found == map.end() ? defaultValue : found->second;
}

void Getopt::addFlag(char shortName, std::string longName, std::string description)
{
    options.push_back({ArgumentKind::flag, shortName, std::move(longName), std::move(description)});
}

void Getopt::addOption(char shortName, std::string longName, std::string description)
{
    options.push_back({ArgumentKind::withArgument, shortName, std::move(longName), std::move(description)});
}

void Getopt::addOption(std::string longName, std::string description)
{
    addOption(0, std::move(longName), std::move(description));
}

Getopt::Values Getopt::parseOptions(std::vector<std::string> args) const
{
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(args.size()), argv.data());
}

Getopt::Values Getopt::parseOptions(int argc, char** argv) const
{
    Values values;
    std::string shortOptions;
    for (const auto& option : options)
    {
        // A colon marks an option that takes an argument: flag h, option s and flag p give "hs:p".
        if (option.shortName != 0)
        {
            shortOptions += option.shortName;
            if (option.kind == ArgumentKind::withArgument)
                shortOptions += ':';
        }
        // Seeding makes isSet true for each registered flag, typed or not; for an option with an
        // argument it means that the user gave it.
        if (option.kind == ArgumentKind::flag)
            values.map[option.longName] = "false";
    }

    std::vector<struct option> longOptions;
    // The name pointers refer into options, which must not change during the scan. The last field
    // is what getopt_long returns: the short letter, so that --help and -h end in the same branch,
    // or 0 without one.
    for (const auto& option : options)
        longOptions.push_back({option.longName.c_str(),
                               option.kind == ArgumentKind::flag ? no_argument : required_argument, nullptr,
                               static_cast<unsigned char>(option.shortName)});
    // The zeroed entry marks the end of the array for getopt_long.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // glibc resets its whole scanner (also the position inside a cluster of short options that an earlier,
    // aborted scan left behind) only when optind is 0; scanning then starts at argv[1] all the same.
    optind = 0;
    opterr = 1;
    for (;;)
    {
        int longIndex = -1;
        const int result = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), &longIndex);
        if (result == -1)
            return values;
        if (argc < optind)
            throw ValidationException("missing argument?");
        // Only a long option without a short letter returns 0, and longIndex is then its position
        // in longOptions.
        if (result == 0)
        {
            const Option& option = findOption(longOptions[static_cast<size_t>(longIndex)].name);
            values.map[option.longName] =
                option.kind == ArgumentKind::flag ? std::string("true") : std::string(optarg);
            continue;
        }
        if (result == ':')
            throw ValidationException("missing argument");
        if (result == '?')
            throw ValidationException("unkown or ambiguous option");
        const auto match =
            std::find_if(options.begin(), options.end(),
                         [&](const Option& o) { return o.shortName != 0 && o.shortName == result; });
        if (match == options.end())
            continue;
        // A repeated option overwrites the earlier value, so the last one counts.
        values.map[match->longName] =
            match->kind == ArgumentKind::flag ? std::string("true") : std::string(optarg);
    }
}

std::string Getopt::formatUsage(int indent) const
{
    size_t width = 0;
    for (const auto& option : options)
        width = std::max(width, option.longName.size());
    std::string text;
    for (const auto& option : options)
    {
        text.append(static_cast<size_t>(std::max(indent, 0)) * 2, ' ');
        // With or without a short letter the part before the name fills five columns, as in
        // "-h,--", so the names line up.
        if (option.shortName != 0)
            text += std::string("-") + option.shortName;
        else
            text += "  ";
        if (!option.longName.empty())
            text += option.shortName != 0 ? ",--" : " --";
        else
            text += "   ";
        text += option.longName;
        text.append(width - option.longName.size(), ' ');
        text += ' ';
        text += option.kind == ArgumentKind::withArgument ? "ARG  " : "     ";
        text += option.description;
        text += '\n';
    }
    return text;
}

const Getopt::Option& Getopt::findOption(const std::string& longName) const
{
    for (const auto& option : options)
        if (option.longName == longName)
            return option;
    throw std::runtime_error("no such argument \"" + longName + "\"");
}

void Getopt::findShortOption(char shortName) const
{
    for (const auto& option : options)
        if (option.shortName != 0 && option.shortName == shortName)
            return;
    throw std::runtime_error(std::string("no such short argument '") + shortName + "'");
}

std::string Getopt::expandPath(const std::string& path)
{
    // Bare names must pass unchanged: made absolute, "ffmpeg" would become a file in the working
    // directory.
    if (path.empty() || path[0] != '~')
        return path;
    return juce::File(juce::String::fromUTF8(path.c_str())).getFullPathName().toStdString();
}
