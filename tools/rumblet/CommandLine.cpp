/*
 * Turns argv into a call of one verb's run function, and what it returns or throws into an exit
 * status. runCommandLine answers the help and version words first, then builds an Arguments from
 * the verb's option table, checks the number of positional words and runs the verb. Parsing keeps
 * values as text; a malformed number or empty file name is found only when the verb asks for it
 * through number, integer or file, which is why those throw UsageError too. Help goes to stdout,
 * errors to stderr.
 */
#include "rumblet/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace rumblet
{
namespace
{
// The match is exact, dashes included. The result points into options, so it is valid only while
// that vector lives unchanged.
const Option* findOption (const std::vector<Option>& options, const juce::String& name)
{
    for (const auto& option : options)
        if (name == option.name)
            return &option;
    return nullptr;
}

bool isHelp (const juce::String& word) { return word == "--help" || word == "-h"; }

// Error texts stay on one line whatever they quote.
juce::String oneLine (juce::String text)
{
    return text.trim().replace ("\r\n", "; ").replace ("\n", "; ").replace ("\r", "; ");
}

void printVerbList (const std::vector<Verb>& verbs, std::ostream& out)
{
    out << "usage: rumblet <verb> [options]\n"
           "       rumblet <verb> --help\n"
           "       rumblet --version\n\n"
           "Renders, inspects and meters the Rumblet plug-ins the way a host runs them.\n\n"
           "Verbs:\n";
    for (const auto& verb : verbs)
        out << "  " << juce::String (verb.name).paddedRight (' ', 10) << verb.summary << "\n";
    out << "\nExit status: 0 done, 1 failed, 2 wrong command line.\n";
}

// Labels are measured in a first pass so the help texts line up: with "--rate <Hz>" as the longest
// label, 11 characters, they start after 2 + 13 columns. A verb without options gets no list, not
// even the --help line.
void printVerbHelp (const Verb& verb, std::ostream& out)
{
    out << "usage: rumblet " << verb.name << " " << verb.usage << "\n\n"
        << verb.description << "\n";
    if (verb.options.empty())
        return;

    out << "\nOptions:\n";
    size_t width = 0;
    auto label = [] (const Option& option) {
        return juce::String (option.name) + (option.valueName != nullptr ? juce::String (" ") + option.valueName : juce::String());
    };
    for (const auto& option : verb.options)
        width = std::max (width, (size_t) label (option).length());
    for (const auto& option : verb.options)
        out << "  " << label (option).paddedRight (' ', (int) width + 2) << option.help << (option.repeatable ? " (repeatable)" : "") << "\n";
    out << "  " << juce::String ("--help").paddedRight (' ', (int) width + 2) << "prints this help\n";
}
} // namespace

juce::File fileFromArgument (const juce::String& text)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

// Sorts each word into positional words or option values, keeping their order. "--rate=44100 out
// -- -x" stores 44100 under --rate and leaves "out" and "-x" as positional words; a lone "-" is
// positional too.
Arguments::Arguments (const std::vector<Option>& options, const juce::StringArray& input)
{
    bool optionsEnded = false;

    for (int i = 0; i < input.size(); ++i)
    {
        const auto& word = input[i];

        if (optionsEnded || ! word.startsWith ("-") || word == "-")
        {
            words.add (word);
            continue;
        }
        if (word == "--")
        {
            optionsEnded = true;
            continue;
        }

        const auto name = word.upToFirstOccurrenceOf ("=", false, false);
        const auto* option = findOption (options, name);
        if (option == nullptr)
            throw UsageError ("unknown option " + name.toStdString());

        // A separate value is whatever word comes next, even one starting with a dash, so "--rate
        // -5" gets as far as number and is judged there. With "=", the value starts after the
        // first "=" and may contain more of them or be empty.
        juce::String value;
        if (option->valueName == nullptr)
        {
            if (word.contains ("="))
                throw UsageError (name.toStdString() + " takes no value");
        }
        else if (word.contains ("="))
            value = word.fromFirstOccurrenceOf ("=", false, false);
        else if (i + 1 < input.size())
            value = input[++i];
        else
            throw UsageError (name.toStdString() + " needs a value " + option->valueName);

        // Has to come before the value is stored, or has would find the option just read.
        if (! option->repeatable && has (option->name))
            throw UsageError (name.toStdString() + " is given twice");

        values.emplace_back (name, value);
    }
}

bool Arguments::has (const char* name) const
{
    for (const auto& v : values)
        if (v.first == name)
            return true;
    return false;
}

// Gives the first value stored. A switch is stored with an empty value, so ask has about a switch
// and all about a repeatable option.
juce::String Arguments::text (const char* name, const juce::String& fallback) const
{
    for (const auto& v : values)
        if (v.first == name)
            return v.second;
    return fallback;
}

juce::StringArray Arguments::all (const char* name) const
{
    juce::StringArray result;
    for (const auto& v : values)
        if (v.first == name)
            result.add (v.second);
    return result;
}

juce::File Arguments::file (const char* name) const
{
    if (! has (name))
        return {};
    const auto value = text (name);
    // An empty name would resolve to the working folder itself.
    if (value.isEmpty())
        throw UsageError (juce::String (name).toStdString() + " needs a file name");
    return fileFromArgument (value);
}

double Arguments::number (const char* name, double fallback, double low, double high) const
{
    if (! has (name))
        return fallback;

    const auto value = text (name).trim();
    const auto utf8 = value.toStdString();
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it, so an old error would otherwise refuse
    // a good number. The end test refuses "12abc", and isfinite is needed for "nan", which slips
    // through both range comparisons.
    errno = 0;
    const double parsed = std::strtod (utf8.c_str(), &end);

    if (utf8.empty() || end == nullptr || *end != '\0' || errno != 0 || ! std::isfinite (parsed) || parsed < low || parsed > high)
        throw UsageError (juce::String (name).toStdString() + " must be a number from " + juce::String (low).toStdString()
                          + " to " + juce::String (high).toStdString() + ", got \"" + value.toStdString() + "\"");
    return parsed;
}

int Arguments::integer (const char* name, int fallback, int low, int high) const
{
    const auto value = number (name, fallback, low, high);
    // "3.0" is accepted and "3.5" refused. The cast below cannot overflow, since number keeps a
    // given value between two ints.
    if (value != std::floor (value))
        throw UsageError (juce::String (name).toStdString() + " must be a whole number, got \"" + text (name).toStdString() + "\"");
    return (int) value;
}

bool progressWanted (const Arguments& args)
{
    return args.has ("--progress") || isatty (STDERR_FILENO) != 0;
}

void useContentOption (const Arguments& args)
{
    if (! args.has ("--content"))
        return;

    const auto content = args.file ("--content");
    if (! content.isDirectory())
        throw Failure ("no library at " + content.getFullPathName().toStdString());
    // The final 1 replaces a value inherited from the shell; without the option that value stays
    // in force.
    setenv ("RBL_CONTENT_PATH", content.getFullPathName().toRawUTF8(), 1);
}

int runCommandLine (const std::vector<Verb>& verbs, int argc, char* argv[])
{
    juce::StringArray words;
    for (int i = 1; i < argc; ++i)
        words.add (juce::String::fromUTF8 (argv[i]));

    if (words.isEmpty())
    {
        std::cerr << "rumblet: no verb given (rumblet --help lists them)\n";
        return exitUsage;
    }

    const auto verbName = words[0];
    if (isHelp (verbName) || verbName == "help")
    {
        printVerbList (verbs, std::cout);
        return 0;
    }
    if (verbName == "--version")
    {
        std::cout << "rumblet " << RUMBLET_VERSION << "\n";
        return 0;
    }

    const Verb* verb = nullptr;
    for (const auto& v : verbs)
        if (verbName == v.name)
            verb = &v;

    if (verb == nullptr)
    {
        std::cerr << "rumblet: unknown " << (verbName.startsWith ("-") ? "option " : "verb ") << oneLine (verbName)
                  << " (rumblet --help lists the verbs)\n";
        return exitUsage;
    }

    words.remove (0);
    const juce::String prefix = juce::String ("rumblet ") + verb->name + ": ";

    // --help wins wherever it stands before "--", so a half-typed command still explains itself.
    for (const auto& word : words)
    {
        if (word == "--")
            break;
        // This runs before parsing, so --help is found even where an option's value would stand.
        if (isHelp (word))
        {
            printVerbHelp (*verb, std::cout);
            return 0;
        }
    }

    // Parsing is inside the try so its errors get the verb's prefix too. UsageError derives from
    // std::exception and has to be caught first, or a misuse would exit with 1 instead of 2.
    try
    {
        const Arguments args (verb->options, words);
        const auto count = args.positional().size();
        // The first word of usage names what is missing, "<folder>" for the demo verb, so usage
        // has to start with the positional words.
        if (count < verb->minPositional)
            throw UsageError ("missing " + juce::String (verb->usage).upToFirstOccurrenceOf (" ", false, false).toStdString());
        if (count > verb->maxPositional)
            throw UsageError ("unexpected argument \"" + args.positional()[verb->maxPositional].toStdString() + "\"");

        return verb->run (args);
    }
    catch (const UsageError& e)
    {
        std::cerr << prefix << oneLine (e.what()) << " (rumblet " << verb->name << " --help)\n";
        return exitUsage;
    }
    catch (const std::exception& e)
    {
        std::cerr << prefix << oneLine (e.what()) << "\n";
        return exitFailure;
    }
}
} // namespace rumblet
