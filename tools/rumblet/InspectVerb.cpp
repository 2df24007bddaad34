/*
 * Reads each named bundle in two stages, first its factory and then a live plug-in instance, and
 * reports both. With --json the results collect in report and are printed once at the end;
 * otherwise each part is printed as soon as it is read. factoryJson and instanceJson build the
 * JSON side, while the text comes from rblhost's describe functions. A failure is noted and the
 * loop goes on to the next bundle, so the exit status is settled only after the last one.
 */
#include "rumblet/Verbs.h"

#include "host/PluginHost.h"

#include <iostream>

namespace rumblet
{
namespace
{
juce::var classIdText (const rblhost::ClassInfo& c)
{
    juce::String text;
    // Each word fills eight digits, so 0x1F becomes 0000001F; without the padding leading zeros
    // would vanish and the word boundaries would be lost.
    for (auto word : c.classId)
        text << juce::String::toHexString ((int) word).toUpperCase().paddedLeft ('0', 8);
    return text;
}

juce::var factoryJson (const rblhost::FactoryInfo& factory)
{
    // DynamicObject is reference-counted; the juce::var made on return takes it over, so nothing
    // here deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("vendor", factory.vendor);
    object->setProperty ("url", factory.url);
    object->setProperty ("email", factory.email);
    object->setProperty ("flags", factory.flags);
    juce::Array<juce::var> exports, classes;
    for (const auto& e : factory.exports)
        exports.add (e);
    // juce::var copies the array, so it has to be filled before it is set. The same goes for
    // classes below.
    object->setProperty ("exports", exports);

    for (const auto& c : factory.classes)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", c.name);
        entry->setProperty ("category", c.category);
        entry->setProperty ("subCategories", c.subCategories);
        entry->setProperty ("vendor", c.vendor);
        entry->setProperty ("version", c.version);
        entry->setProperty ("sdkVersion", c.sdkVersion);
        entry->setProperty ("classFlags", (int) c.classFlags);
        entry->setProperty ("cardinality", c.cardinality);
        entry->setProperty ("cid", classIdText (c));
        classes.add (juce::var (entry));
    }
    object->setProperty ("classes", classes);
    return juce::var (object);
}

juce::var instanceJson (juce::AudioPluginInstance& instance)
{
    const auto description = instance.getPluginDescription();
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", instance.getName());
    object->setProperty ("kind", description.isInstrument ? "instrument" : "effect");
    object->setProperty ("category", description.category);
    object->setProperty ("manufacturer", description.manufacturerName);
    object->setProperty ("version", description.version);
    object->setProperty ("midiInput", instance.acceptsMidi());
    object->setProperty ("midiOutput", instance.producesMidi());
    object->setProperty ("tailSeconds", instance.getTailLengthSeconds());
    object->setProperty ("programs", instance.getNumPrograms());

    for (const bool isInput : { true, false })
    {
        juce::Array<juce::var> buses;
        for (int i = 0; i < instance.getBusCount (isInput); ++i)
        {
            auto* bus = instance.getBus (isInput, i);
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("name", bus->getName());
            // Layout and channel count describe the bus's default, while enabled is its present
            // state.
            entry->setProperty ("layout", bus->getDefaultLayout().getDescription());
            entry->setProperty ("channels", bus->getDefaultLayout().size());
            entry->setProperty ("enabled", bus->isEnabled());
            buses.add (juce::var (entry));
        }
        object->setProperty (isInput ? "inputBuses" : "outputBuses", buses);
    }

    juce::Array<juce::var> parameters;
    for (auto* parameter : instance.getParameters())
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("index", parameter->getParameterIndex());
        entry->setProperty ("name", parameter->getName (64));
        entry->setProperty ("label", parameter->getLabel());
        // Stored as the text the plug-in gives for its default, not as the normalised 0 to 1 value
        // that getDefaultValue returns; 64 is the longest text asked for.
        entry->setProperty ("default", parameter->getText (parameter->getDefaultValue(), 64));
        entry->setProperty ("steps", parameter->getNumSteps());
        entry->setProperty ("automatable", parameter->isAutomatable());
        entry->setProperty ("discrete", parameter->isDiscrete());
        parameters.add (juce::var (entry));
    }
    object->setProperty ("parameters", parameters);
    return juce::var (object);
}

int run (const Arguments& args)
{
    const bool json = args.has ("--json");
    // Declared ahead of formats and the instances so that it is destroyed after them: JUCE's
    // message manager has to outlive both.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::AudioPluginFormatManager formats;
    juce::Array<juce::var> report;
    int failures = 0;

    for (const auto& name : args.positional())
    {
        const auto bundle = fileFromArgument (name);
        auto* entry = new juce::DynamicObject();
        // Added before anything can fail, so a bad bundle still has its object. report holds a
        // reference to entry, which keeps the raw pointer valid while later lines fill it in.
        report.add (juce::var (entry));
        entry->setProperty ("bundle", bundle.getFullPathName());

        // stderr gets the error in both modes, so it never mixes with the JSON on stdout. The
        // lambda cannot leave the loop, so each call is followed by continue.
        auto failed = [&] (const juce::String& error) {
            std::cerr << "rumblet inspect: " << error << "\n";
            entry->setProperty ("error", error);
            ++failures;
        };

        if (! json)
            std::cout << "== " << bundle.getFullPathName() << "\n";

        juce::String error;
        const auto factory = rblhost::readFactory (bundle, error);
        if (! factory)
        {
            failed (error);
            continue;
        }
        if (json)
            entry->setProperty ("factory", factoryJson (*factory));
        else
            std::cout << rblhost::describeFactory (*factory);

        // In JSON, a bundle that fails here keeps its "factory" and gains an "error" beside it.
        // The instance is destroyed at the end of each turn, so the loop holds one at a time.
        auto instance = rblhost::loadPlugin (formats, bundle, 48000.0, 512, error);
        if (instance == nullptr)
        {
            failed (error);
            continue;
        }
        if (json)
            entry->setProperty ("plugin", instanceJson (*instance));
        else
            std::cout << rblhost::describeInstance (*instance) << "\n";
    }

    if (json)
        std::cout << juce::JSON::toString (report) << "\n";

    // Not the count itself: a shell sees only the low eight bits of a status, so 256 failures
    // would look like success.
    return failures == 0 ? 0 : exitFailure;
}
} // namespace

Verb inspectVerb()
{
    // The null value name makes --json a switch, and the minimum of 1 refuses a call without
    // bundles before run starts.
    return { "inspect",
             "prints what a VST3 host sees of bundles",
             "<bundle.vst3>... [--json]",
             "Reads each bundle's factory through its exported entry point, then loads it through JUCE's\n"
             "VST3 hosting as a DAW does, and prints the class infos, buses, MIDI, tail and parameters.\n"
             "A bundle that cannot be read is reported on stderr and makes the exit status 1; the others\n"
             "are still printed.",
             {
                 { "--json", nullptr, "prints one JSON array, an object per bundle, for scripts" },
             },
             1,
             1000,
             run };
}
} // namespace rumblet
