// What a DAW sees of the built bundles: loaded through JUCE's VST3 hosting, and the module's
// factory read directly through its exported entry point.
#include "core/StrictXml.h"
#include "host/HostParameters.h"
#include "host/PluginHost.h"
#include "support/HostileInputs.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

namespace
{
// What one built bundle must show a host. A row of these is the parameter of the HostView tests,
// so a new edition needs a new row and gets the same checks; fx picks the expectations that
// differ, such as the buses and the default of "Built-in drums".
struct Edition
{
    // Becomes the end of the test's name, where googletest takes letters, digits and underscores;
    // that is why it is "RumbletFX" while name keeps its space.
    const char* label;
    const char* bundlePath;
    bool fx;
    const char* name;
    // Parts joined by "|", the form the factory reports. The module info holds the same parts as
    // an array, which is joined again before it is compared.
    const char* subCategories;
    juce::uint32 classFlags;
    // Four ASCII characters packed into one word, the first in the top byte: 0x52 0x62 0x44 0x72
    // spells RbDr. It is the last word of both class IDs of its edition.
    juce::uint32 pluginCode;
};

// The order counts: the damaged manifest test at the end takes editions[0] as the instrument.
const Edition editions[] = {
    { "Rumblet", RUMBLET_BUNDLE, false, "Rumblet", "Instrument|Drum", 2, 0x52624472 },    // RbDr
    { "RumbletFX", RUMBLET_FX_BUNDLE, true, "Rumblet FX", "Fx|Dynamics", 0, 0x52624678 }, // RbFx
};

// Third word of the class IDs of both editions, packed like pluginCode.
constexpr juce::uint32 manufacturerCode = 0x4B73526E; // KsRn

juce::File bundleOf (const Edition& edition)
{
    return juce::File (juce::String::fromUTF8 (edition.bundlePath));
}

// Runs its tests once per edition. The format manager belongs to the fixture, so it outlives the
// instances the test bodies hold as locals.
class HostView : public ::testing::TestWithParam<Edition>
{
protected:
    void SetUp() override
    {
        // A bundle is a folder. A fatal failure here keeps the test body from running, so a
        // missing build shows as its path and not as a string of load errors.
        ASSERT_TRUE (bundleOf (GetParam()).isDirectory()) << bundleOf (GetParam()).getFullPathName();
    }

    // Loads the edition under test. A function that returns a value cannot use ASSERT, so a failed
    // load is recorded here and null comes back; callers must check for null before they use the
    // instance.
    std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto instance = rblhost::loadPlugin (formats, bundleOf (GetParam()), rate, block, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    juce::AudioPluginFormatManager formats;
};

// Pins the identity hosts store in projects and scan lists. A changed class ID makes a host take
// the plug-in for another one, and saved sessions no longer find it.
TEST_P (HostView, FactoryClassInfos)
{
    const auto& e = GetParam();
    juce::String error;
    auto factory = rblhost::readFactory (bundleOf (e), error);
    ASSERT_TRUE (factory.has_value()) << error;

    EXPECT_EQ (factory->vendor, "Kestrune");
    EXPECT_EQ (factory->url, "");
    EXPECT_EQ (factory->email, "");
    EXPECT_EQ (factory->flags, 16); // Unicode
    EXPECT_TRUE (factory->exports.contains ("GetPluginFactory"));
#if JUCE_LINUX
    // Linux modules are started and stopped through these two exports; other platforms use other
    // names, hence the guard.
    EXPECT_TRUE (factory->exports.contains ("ModuleEntry"));
    EXPECT_TRUE (factory->exports.contains ("ModuleExit"));
#endif

    // Fatal, because the loop below indexes both classes.
    ASSERT_EQ (factory->classes.size(), 2u);

    const char* categories[] = { "Audio Module Class", "Component Controller Class" };
    // The only word in which an edition's processor and controller IDs differ, in the order of the
    // categories above. The first word is common to the four classes, the third names the
    // manufacturer and the fourth the edition.
    const juce::uint32 secondWords[] = { 0x9182FAEB, 0x1234ABCD };

    for (size_t i = 0; i < 2; ++i)
    {
        const auto& c = factory->classes[i];
        SCOPED_TRACE (categories[i]);
        EXPECT_EQ (c.category, categories[i]);
        EXPECT_EQ (c.name, e.name);
        EXPECT_EQ (c.subCategories, e.subCategories);
        EXPECT_EQ (c.classFlags, e.classFlags);
        EXPECT_EQ (c.vendor, "Kestrune");
        EXPECT_EQ (c.version, "1.0.0");
        EXPECT_TRUE (c.sdkVersion.startsWith ("VST 3.")) << c.sdkVersion;
        EXPECT_EQ (c.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (c.classId[0], 0xABCDEF01u);
        EXPECT_EQ (c.classId[1], secondWords[i]);
        EXPECT_EQ (c.classId[2], manufacturerCode);
        EXPECT_EQ (c.classId[3], e.pluginCode);
    }
}

// Hosts that find Contents/Resources/moduleinfo.json list the module from it without loading
// it, so it must say what the factory says, read here through another path than the one that
// wrote it.
TEST_P (HostView, ModuleInfoMatchesTheFactory)
{
    const auto bundle = bundleOf (GetParam());
    const auto file = bundle.getChildFile ("Contents/Resources/moduleinfo.json");
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    const auto json = juce::JSON::parse (file.loadFileAsString());
    ASSERT_TRUE (json.isObject()) << file.getFullPathName();

    juce::String error;
    auto factory = rblhost::readFactory (bundle, error);
    ASSERT_TRUE (factory.has_value()) << error;

    // The module goes by its bundle's file name here, not by the name of a class inside it.
    EXPECT_EQ (json["Name"].toString(), bundle.getFileNameWithoutExtension());
    // The class count is compared further down, so at() is used: with an empty list it throws,
    // which fails the test, where [] would read out of bounds.
    EXPECT_EQ (json["Version"].toString(), factory->classes.at (0).version);

    const auto& info = json["Factory Info"];
    EXPECT_EQ (info["Vendor"].toString(), factory->vendor);
    EXPECT_EQ (info["URL"].toString(), factory->url);
    EXPECT_EQ (info["E-Mail"].toString(), factory->email);
    // Each JSON key with its bit in the factory's flags. With the expected value of 16 the first
    // must be true and the other two false.
    const std::pair<const char*, int> flags[] = { { "Unicode", 16 }, { "Classes Discardable", 1 }, { "Component Non Discardable", 8 } };
    for (const auto& [key, bit] : flags)
    {
        // The type is checked first because a missing key yields a void value that converts to
        // false, and would pass for the two flags that are meant to be off.
        ASSERT_TRUE (info["Flags"][key].isBool()) << key;
        EXPECT_EQ ((bool) info["Flags"][key], (factory->flags & bit) != 0) << key;
    }

    const auto* classes = json["Classes"].getArray();
    ASSERT_NE (classes, nullptr);
    // Both lists must be equally long before one index is used for both.
    ASSERT_EQ ((size_t) classes->size(), factory->classes.size());
    for (size_t i = 0; i < factory->classes.size(); ++i)
    {
        const auto& c = factory->classes[i];
        const auto& j = classes->getReference ((int) i);
        SCOPED_TRACE (c.category);

        // The ID as text is its four words in order, each as eight upper-case hex digits, so a
        // word with leading zeros needs the padding. The instrument's processor gives
        // ABCDEF019182FAEB4B73526E52624472.
        juce::String cid;
        for (auto word : c.classId)
            cid << juce::String::toHexString ((juce::int64) word).toUpperCase().paddedLeft ('0', 8);
        EXPECT_EQ (j["CID"].toString(), cid);
        EXPECT_EQ (j["Category"].toString(), c.category);
        EXPECT_EQ (j["Name"].toString(), c.name);
        EXPECT_EQ (j["Vendor"].toString(), c.vendor);
        EXPECT_EQ (j["Version"].toString(), c.version);
        EXPECT_EQ (j["SDKVersion"].toString(), c.sdkVersion);
        EXPECT_EQ ((juce::int64) j["Class Flags"], (juce::int64) c.classFlags);
        EXPECT_EQ ((juce::int64) j["Cardinality"], (juce::int64) c.cardinality);

        // If the key is missing or no array, the list stays empty and joins to an empty string,
        // which then fails against the factory's "Instrument|Drum" or "Fx|Dynamics".
        juce::StringArray subCategories;
        if (const auto* list = j["Sub Categories"].getArray())
            for (const auto& s : *list)
                subCategories.add (s.toString());
        EXPECT_EQ (subCategories.joinIntoString ("|"), c.subCategories);
        // Only the presence of the array is required; it may be empty.
        EXPECT_TRUE (j["Snapshots"].isArray());
    }
}

// Checks the buses twice, first as JUCE's hosting presents them and then by asking the VST3
// component itself, since the main or auxiliary type is read from the component.
TEST_P (HostView, IdentityBusesAndMidi)
{
    const auto& e = GetParam();
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    const auto description = instance->getPluginDescription();
    EXPECT_EQ (instance->getName(), e.name);
    EXPECT_EQ (description.isInstrument, ! e.fx);
    EXPECT_EQ (description.manufacturerName, "Kestrune");
    EXPECT_EQ (description.version, "1.0.0");
    // Holds for both editions: the effect takes notes too, for its built-in drums.
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    // Default layouts: every bus stereo and active.
    const juce::StringArray inputNames = e.fx ? juce::StringArray { "Drum Input", "Bass Sidechain" }
                                              : juce::StringArray { "Bass Sidechain" };
    // Fatal, as getBus returns null for an index out of range and the loop dereferences it.
    ASSERT_EQ (instance->getBusCount (true), inputNames.size());
    for (int i = 0; i < inputNames.size(); ++i)
    {
        EXPECT_EQ (instance->getBus (true, i)->getName(), inputNames[i]);
        EXPECT_EQ (instance->getBus (true, i)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    }
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Stereo Out");
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    // Main or auxiliary, as the VST3 component reports its buses.
    auto* component = static_cast<Steinberg::Vst::IComponent*> (instance->getPlatformSpecificData());
    // JUCE's hosting hands the component out as a bare void pointer, so the cast above rests on
    // the bundle being a VST3 one. The bus queries below dereference it.
    ASSERT_NE (component, nullptr);
    using namespace Steinberg::Vst;

    // Starts from a zeroed BusInfo, so that after a failed query the checks that follow compare
    // zeros and not stray memory.
    auto busInfo = [component] (MediaType type, BusDirection direction, int index) {
        BusInfo info {};
        EXPECT_EQ (component->getBusInfo (type, direction, index, info), Steinberg::kResultOk);
        return info;
    };

    ASSERT_EQ (component->getBusCount (kAudio, kInput), inputNames.size());
    for (int i = 0; i < inputNames.size(); ++i)
    {
        const auto info = busInfo (kAudio, kInput, i);
        // Told by name because its index differs: 0 in the instrument, 1 in the effect after "Drum
        // Input". The instrument therefore has no main audio input at all.
        const bool isSidechain = inputNames[i] == "Bass Sidechain";
        EXPECT_EQ (info.busType, isSidechain ? kAux : kMain) << inputNames[i];
        EXPECT_EQ (info.channelCount, 2);
        EXPECT_TRUE ((info.flags & BusInfo::kDefaultActive) != 0);
    }

    ASSERT_EQ (component->getBusCount (kAudio, kOutput), 1);
    EXPECT_EQ (busInfo (kAudio, kOutput, 0).busType, kMain);

    ASSERT_EQ (component->getBusCount (kEvent, kInput), 1);
    const auto midiIn = busInfo (kEvent, kInput, 0);
    // VST3 names are UTF-16 arrays, so the pointer is wrapped for JUCE to decode.
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) midiIn.name)), "MIDI Input");
    EXPECT_EQ (midiIn.channelCount, 16);
    EXPECT_EQ (midiIn.busType, kMain);
    EXPECT_EQ (component->getBusCount (kEvent, kOutput), 0);
}

// The sidechain may be mono or off and the effect's drum input may be mono, but the output must
// stay stereo. Each group of probes starts from its own copy of the default layout, so one change
// does not leak into the next.
TEST_P (HostView, LayoutsNegotiatedThroughTheHost)
{
    const auto& e = GetParam();
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto disabled = juce::AudioChannelSet::disabled();

    auto layout = instance->getBusesLayout();
    const int sidechain = e.fx ? 1 : 0;

    auto withSidechain = layout;
    withSidechain.inputBuses.getReference (sidechain) = mono;
    EXPECT_TRUE (instance->checkBusesLayoutSupported (withSidechain));

    // Overwrites the mono set just before, so this layout differs from the default in the
    // sidechain alone.
    withSidechain.inputBuses.getReference (sidechain) = disabled;
    EXPECT_TRUE (instance->checkBusesLayoutSupported (withSidechain));

    auto monoOut = layout;
    monoOut.outputBuses.getReference (0) = mono;
    EXPECT_FALSE (instance->checkBusesLayoutSupported (monoOut));

    if (e.fx)
    {
        auto drums = layout;
        drums.inputBuses.getReference (0) = mono;
        EXPECT_TRUE (instance->checkBusesLayoutSupported (drums));
        // A VST3 host may still deactivate "Drum Input" (activateBus cannot be refused); the
        // processor's own refusal of that layout is covered by the unit tests.
    }

    // The default must still be accepted once the other layouts have been asked about.
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout));
    EXPECT_EQ (layout.getMainOutputChannelSet(), stereo);
}

// Checks by position, not by name: the six parameters of our own come first, then the bypass, then
// the controller emulation. Inserting or moving one shifts the indices the rest of the test relies
// on.
TEST_P (HostView, ParametersInOrder)
{
    const auto& e = GetParam();
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    struct Expected
    {
        const char* name;
        const char* label;
        bool automatable;
        // Position within the range from 0 to 1, not the shown value: 0.5 for "Balance Trim" is
        // the middle of -6 to 6 dB.
        float defaultValue; // normalised
        const char* textAtZero;
        const char* textAtOne;
    };

    const Expected expected[] = {
        { "Drum Kit", "", false, 0.0f, "Live Studio", "Live Raw" },
        { "Cave Factor", "", true, 0.0f, "0.00", "10.00" },
        { "Gravel Shine", "", true, 0.5f, "-5.00", "5.00" },
        { "Auto Kick Balance", "", true, 0.0f, "Off", "On" },
        { "Balance Trim", "dB", true, 0.5f, "-6.00", "6.00" },
        { "Built-in drums", "", true, e.fx ? 0.0f : 1.0f, "Off", "On" },
    };

    const auto& parameters = instance->getParameters();
    // Six of our own and the bypass at index 6, which is read directly below.
    ASSERT_GE (parameters.size(), 7);

    for (int i = 0; i < 6; ++i)
    {
        const auto& x = expected[i];
        auto* p = parameters[i];
        SCOPED_TRACE (x.name);
        EXPECT_EQ (p->getName (64), x.name);
        EXPECT_EQ (p->getLabel(), x.label);
        EXPECT_EQ (p->isAutomatable(), x.automatable);
        EXPECT_NEAR (p->getDefaultValue(), x.defaultValue, 1.0e-6f);
        // A fresh instance must stand at its defaults.
        EXPECT_NEAR (p->getValue(), x.defaultValue, 1.0e-6f);
        EXPECT_EQ (p->getText (0.0f, 64), x.textAtZero);
        EXPECT_EQ (p->getText (1.0f, 64), x.textAtOne);
    }

    // The end texts alone do not show that the range is linear; inner points do. Here 0.25 of 0 to
    // 10 is 2.50, and below 0.375 of -6 to 6 is -6 + 0.375 * 12 = -1.50.
    EXPECT_EQ (parameters[1]->getText (0.25f, 64), "2.50");
    EXPECT_EQ (parameters[4]->getText (0.375f, 64), "-1.50");

    const char* kitNames[] = { "Live Studio", "Live Soft Beater", "Live Vintage", "Live Raw" };
    EXPECT_EQ (parameters[0]->getNumSteps(), 4);
    // Four steps lie at 0, 1/3, 2/3 and 1, so the divisor is one less than their number: k = 2
    // gives 0.667 and must read "Live Vintage".
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (parameters[0]->getText ((float) k / 3.0f, 64), kitNames[k]);

    // The framework's bypass follows our six.
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getParameterIndex(), 6);
    EXPECT_EQ (parameters[6], bypass);

    // Everything after it is the framework's MIDI controller emulation (how VST3 delivers
    // controllers such as the hi-hat pedal); hosts never offer it for automation.
    int automatable = 0;
    for (auto* p : parameters)
    {
        if (p->getParameterIndex() > 6)
        {
            EXPECT_TRUE (p->getName (64).startsWith ("MIDI CC ")) << p->getName (64);
            EXPECT_FALSE (p->isAutomatable());
        }
        if (p->isAutomatable())
            ++automatable;
    }
    EXPECT_EQ (automatable, 6); // five of ours and the bypass, never "Drum Kit"
}

TEST_P (HostView, TailAndPrograms)
{
    auto instance = load (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    // The component states its tail in samples, which depend on the rate, so the instance is
    // prepared before it is asked.
    instance->prepareToPlay (48000.0, 512);

    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 4.0);
    const auto tail = rblhost::tailSamplesOf (*instance);
    ASSERT_TRUE (tail.has_value());
    // 4 seconds at 48000 Hz.
    EXPECT_EQ (*tail, 192000u);

    // A single program: the VST3 layer exposes no program list for it.
    EXPECT_LE (instance->getNumPrograms(), 1);

    instance->releaseResources();
}

// Despite its name this asks for finite samples, not for silence, since a note is sent and a
// loaded kit may sound. It runs at 44100 Hz with blocks of 256, apart from the usual 48000 and
// 512.
TEST_P (HostView, ProcessesSilenceWithoutInput)
{
    auto instance = load (44100.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 256);

    // processBlock reads its inputs from and writes its outputs to the same buffer, so the larger
    // count is needed: the effect has four inputs and two outputs, which makes four channels.
    const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, 256);
    // Cleared once and not per block, so what one block writes is the input of the next, and a
    // value that is not finite would be carried on.
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), 10);

    for (int block = 0; block < 4; ++block)
    {
        instance->processBlock (buffer, midi);
        for (int c = 0; c < instance->getTotalNumOutputChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
    }

    instance->releaseResources();
}

// Saves from one instance and restores into another. The first is gone before the second is
// loaded, so the settings can only travel in the saved bytes.
TEST_P (HostView, StateRoundTripThroughTheHost)
{
    const auto& e = GetParam();
    juce::MemoryBlock saved;

    {
        auto instance = load();
        ASSERT_NE (instance, nullptr);
        // Every value differs from its default, so a restore that does nothing cannot pass.
        // "internalDrums" is left alone on purpose: at the end it must still hold the edition's
        // own default.
        const std::pair<const char*, const char*> settings[] = {
            { "kit", "2" }, { "reverbAmount", "2.5" }, { "highShelfDb", "-1.25" }, { "balanceTrimDb", "3" }, { "autoKickBalance", "1" }
        };
        for (const auto& [id, value] : settings)
        {
            auto* parameter = rblhost::findParameter (*instance, id);
            ASSERT_NE (parameter, nullptr) << id;
            ASSERT_TRUE (rblhost::setParameterFromText (*parameter, value)) << id;
        }
        instance->getStateInformation (saved);
    }

    // The plug-in's own block travels inside the host's wrapping.
    const auto component = rblhost::componentStateOf (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "RBL_STATE");
    // The kit is saved under a text ID besides its parameter; index 2, counted from 0, belongs to
    // this one.
    EXPECT_EQ (xml->getStringAttribute ("kitId"), "live.big-rusty");
    EXPECT_EQ (xml->getBoolAttribute ("externalSource"), e.fx);

    auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());

    // A parameter that is not found gives a text no expectation matches, so the check fails where
    // a null would crash.
    auto text = [&restored] (const char* id) {
        auto* parameter = rblhost::findParameter (*restored, id);
        return parameter != nullptr ? parameter->getCurrentValueAsText() : juce::String ("<missing>");
    };

    EXPECT_EQ (text ("kit"), "Live Vintage");
    EXPECT_EQ (text ("reverbAmount"), "2.50");
    EXPECT_EQ (text ("highShelfDb"), "-1.25");
    EXPECT_EQ (text ("balanceTrimDb"), "3.00");
    EXPECT_EQ (text ("autoKickBalance"), "On");
    EXPECT_EQ (text ("internalDrums"), e.fx ? "Off" : "On");
}

// The plug-in's own block, wrapped the way JUCE's VST3 hosting hands it to the component.
juce::MemoryBlock hostStateAround (const juce::MemoryBlock& component)
{
    juce::XmlElement state ("VST3PluginState");
    // Must be JUCE's own MemoryBlock encoding, which puts the size in front of the data and is not
    // standard Base64; the hosting side decodes with its counterpart.
    state.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

// Feeds one damaged state after another to the same prepared instance and wants its saved state
// unchanged after each, so harm that builds up over several is seen too.
TEST_P (HostView, DamagedStatesAreIgnoredWhole)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    auto* reverb = rblhost::findParameter (*instance, "reverbAmount");
    ASSERT_NE (reverb, nullptr);
    // Moved away from its default of 0 so that a damaged state which resets the parameters shows
    // as a difference.
    ASSERT_TRUE (rblhost::setParameterFromText (*reverb, "6"));
    instance->prepareToPlay (48000.0, 512);

    juce::MemoryBlock before;
    instance->getStateInformation (before);

    for (const auto& [name, block] : rbltest::hostileStateBlocks())
    {
        const auto wrapped = hostStateAround (block);
        instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());

        juce::MemoryBlock after;
        instance->getStateInformation (after);
        // Compares the plug-in's own blocks, taken out of the host's wrapping, and names the input
        // that changed something.
        EXPECT_EQ (rblhost::componentStateOf (after), rblhost::componentStateOf (before)) << name;
    }

    // Processing goes on as before.
    juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
    buffer.clear();
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, 512)));
}

// A project saved with a state the plug-in took opens again: one parameter's value padded with
// zeros up to the reader's limit is refused on restore rather than saved back over that limit.
TEST_P (HostView, StatesNearTheReaderLimitReopen)
{
    // Taken from the reader's own defaults, so the test follows when the limit is changed.
    const auto limit = rbl::XmlLimits {}.maxBytes;

    for (const size_t shortBy : { (size_t) 1, (size_t) 141, (size_t) 5000 })
    {
        const juce::String head = "<RBL_STATE><PARAM id=\"reverbAmount\" value=\"", tail = "0\"/></RBL_STATE>";
        // Sized so that head, zeros and tail together make limit - shortBy characters, which are
        // as many bytes because the text is plain ASCII. The value is a long row of zeros and so
        // still reads as 0.
        const auto padding = (int) (limit - shortBy) - head.length() - tail.length();
        juce::MemoryBlock component = rbltest::rawStateBlock ((head + juce::String::repeatedString ("0", padding) + tail).toStdString());

        auto instance = load();
        ASSERT_NE (instance, nullptr);
        const auto wrapped = hostStateAround (component);
        instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());

        juce::MemoryBlock saved;
        instance->getStateInformation (saved);
        const auto ownBlock = rblhost::componentStateOf (saved);
        // What the plug-in saves after taking such a state must be accepted by its own reader.
        EXPECT_NE (rbl::readXmlBlock (ownBlock.getData(), (int) ownBlock.getSize()), nullptr) << shortBy;

        auto reopened = load();
        ASSERT_NE (reopened, nullptr);
        reopened->setStateInformation (saved.getData(), (int) saved.getSize());
        juce::MemoryBlock savedAgain;
        reopened->getStateInformation (savedAgain);
        // Restoring and saving again must give the same bytes, so a project does not change or
        // grow each time it is opened.
        EXPECT_EQ (rblhost::componentStateOf (savedAgain), ownBlock) << shortBy;
    }
}

INSTANTIATE_TEST_SUITE_P (BuiltBundles, HostView, ::testing::ValuesIn (editions),
                          [] (const auto& info) { return std::string (info.param.label); });
//==============================================================================
// A kit.json that a recursive parser follows until its stack runs out, in the first kit the
// instrument loads as it starts: the host survives, the kit fails with its message, and
// another kit plays.
TEST (HostLibrary, DamagedManifestFailsTheKitNotTheHost)
{
    rbltest::TestLibrary library;
    library.writeManifestText (0, rbltest::bracketManifest());
    library.writeSimpleKit (1);
    // Set before the plug-in is loaded, which looks the library up through it. Declared before the
    // instance, it is also restored after the instance has gone.
    rbltest::ScopedEnvironmentVariable content ("RBL_CONTENT_PATH", library.contentFolder().getFullPathName());

    juce::AudioPluginFormatManager formats;
    juce::String error;
    auto instance = rblhost::loadPlugin (formats, bundleOf (editions[0]), 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    auto* kit = rblhost::findParameter (*instance, "kit");
    ASSERT_NE (kit, nullptr);
    ASSERT_TRUE (rblhost::setParameterFromText (*kit, "Live Soft Beater"));
    instance->prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
    float peak = 0.0f;

    // The kit loads in the background; a hit every block until it sounds.
    for (int block = 0; block < 500 && peak == 0.0f; ++block)
    {
        // Cleared for every block, so that the peak measured afterwards comes from this block and
        // not from what was left in the buffer.
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 127), 0);
        instance->processBlock (buffer, midi);
        peak = buffer.getMagnitude (0, 0, 512);
        juce::Thread::sleep (10);
    }

    EXPECT_GT (peak, 0.0f);
}
} // namespace
