// Prints what a VST3 host sees of each bundle given on the command line.
#include "PluginHost.h"

#include <iostream>

// Returns 0 when all bundles were read and loaded, 1 when at least one failed, and 2 when none was
// given.
int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: rumblet_inspect <bundle.vst3> [more bundles]\n";
        return 2;
    }

    // Constructed before the formats and so destroyed after them: hosted plug-ins need JUCE's
    // message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::AudioPluginFormatManager formats;
    int failures = 0;

    for (int i = 1; i < argc; ++i)
    {
        // An absolute argument is kept as it is; a relative one is resolved against the working
        // directory.
        const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[i]));
        std::cout << "== " << bundle.getFullPathName() << "\n";

        juce::String error;
        if (auto factory = rblhost::readFactory (bundle, error))
            std::cout << rblhost::describeFactory (*factory);
        else
        {
            std::cerr << "error: " << error << "\n";
            ++failures;
            // A failed bundle is counted and the next one is still inspected.
            continue;
        }

        auto instance = rblhost::loadPlugin (formats, bundle, 48000.0, 512, error);
        if (instance == nullptr)
        {
            std::cerr << "error: " << error << "\n";
            ++failures;
            continue;
        }

        std::cout << rblhost::describeInstance (*instance) << "\n";
    }

    return failures == 0 ? 0 : 1;
}
