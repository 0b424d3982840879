#pragma once

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

/** The suite's small command-line option parser over getopt_long. Options are registered with a long name,
    an optional one-letter short name, whether they take an argument and a description; parseOptions scans
    an argument vector (argv[0] is never read) into Values, from which typed values are read by long name.
    The same registry formats the option table of a usage text.

    getopt_long keeps its state in process-wide variables: parseOptions must not run on two threads at once.
 */
class Getopt
{
  public:
    enum class ArgumentKind : int
    {
        flag = 1,
        withArgument = 2
    };

    struct Option
    {
        ArgumentKind kind;
        char shortName; // 0: no short form
        std::string longName;
        std::string description;
    };

    /** A failure with a message for the user. */
    class Exception : public std::runtime_error
    {
      public:
        explicit Exception(const std::string& message) : std::runtime_error(message) {}
    };

    /** The argument vector itself is malformed (unknown option, missing argument). */
    class ValidationException : public Exception
    {
      public:
        explicit ValidationException(const std::string& message) : Exception(message) {}
    };

    /** The parse result: long name -> value text ("true"/"false" for flags). */
    class Values
    {
      public:
        bool isSet(const std::string& longName) const;
        bool getFlag(const std::string& longName, bool defaultValue = false) const;
        /** The value read as a double by a stream: the leading number, 0 when the text starts with none. */
        double getDouble(const std::string& longName, double defaultValue) const;
        std::string getString(const std::string& longName, const std::string& defaultValue) const;

        std::unordered_map<std::string, std::string> map;
    };

    void addFlag(char shortName, std::string longName, std::string description);
    void addOption(char shortName, std::string longName, std::string description);
    void addOption(std::string longName, std::string description);

    /** Throws ValidationException for a malformed vector (getopt_long prints its own diagnostic first). */
    Values parseOptions(int argc, char** argv) const;
    Values parseOptions(std::vector<std::string> args) const;

    /** One line per option in registration order, indented by indent x two spaces. */
    std::string formatUsage(int indent) const;

    /** Throws std::runtime_error "no such argument \"name\"" when no option has that long name. */
    const Option& findOption(const std::string& longName) const;
    /** Throws std::runtime_error "no such short argument 'c'" when no option has that short name. */
    void findShortOption(char shortName) const;

    const std::vector<Option>& getOptions() const { return options; }

    /** A path that begins with '~' made absolute (home directory); every other text unchanged. */
    static std::string expandPath(const std::string& path);

  private:
    std::vector<Option> options;
};
