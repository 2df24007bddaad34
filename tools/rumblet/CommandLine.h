#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <stdexcept>
#include <vector>

// The command line of the rumblet program: verbs, their options and the exit codes a shell
// script can rely on (0 done, 1 failed, 2 misused).
namespace rumblet
{
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// A wrong command line: one line on stderr, exit 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Anything else that stops a verb: one line on stderr, exit 1.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Option
{
    const char* name;      // "--out"
    const char* valueName; // "<file.wav>", or nullptr for a switch
    const char* help;
    bool repeatable = false;
};

// A verb's parsed command line. Options come as "--name value" or "--name=value"; "--" ends them.
class Arguments
{
public:
    Arguments (const std::vector<Option>& options, const juce::StringArray& words);

    bool has (const char* name) const;
    juce::String text (const char* name, const juce::String& fallback = {}) const;
    juce::StringArray all (const char* name) const; // every value of a repeatable option, in order
    juce::File file (const char* name) const;       // relative to the working folder; File() when absent
    double number (const char* name, double fallback, double low, double high) const;
    int integer (const char* name, int fallback, int low, int high) const;

    const juce::StringArray& positional() const noexcept { return words; }

private:
    std::vector<std::pair<juce::String, juce::String>> values;
    juce::StringArray words;
};

struct Verb
{
    const char* name;
    const char* summary;     // one line for the verb list
    const char* usage;       // what follows "rumblet <verb>"
    const char* description; // a paragraph for "rumblet <verb> --help"
    std::vector<Option> options;
    int minPositional = 0, maxPositional = 0;
    std::function<int (const Arguments&)> run;
};

// Runs the program: picks the verb, answers --help, parses, runs and maps errors to exit codes.
int runCommandLine (const std::vector<Verb>& verbs, int argc, char* argv[]);

// Progress goes to stderr only when a person is watching, or when asked for.
bool progressWanted (const Arguments& args);

// --content <folder>, when given: the library the plug-ins this process loads will play (as
// RBL_CONTENT_PATH); a folder that does not exist fails.
void useContentOption (const Arguments& args);

juce::File fileFromArgument (const juce::String& text);
} // namespace rumblet
