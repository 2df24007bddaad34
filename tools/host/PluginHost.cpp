#include "host/PluginHost.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

namespace rblhost
{
namespace
{
// The SDK's fixed-size char arrays can be full to the last byte with no terminator, so the length
// is searched for inside maxLength and the read stays within the array.
juce::String fromUtf8 (const char* text, size_t maxLength)
{
    return juce::String::fromUTF8 (text, (int) strnlen (text, maxLength));
}

// Splits a class id into the four 32-bit words used when an id is written in source. Going through
// FUID hides the byte order of the raw id, which differs between Windows and other platforms.
std::array<juce::uint32, 4> classIdWords (const Steinberg::TUID cid)
{
    Steinberg::uint32 l1 = 0, l2 = 0, l3 = 0, l4 = 0;
    Steinberg::FUID::fromTUID (cid).to4Int (l1, l2, l3, l4);
    return { l1, l2, l3, l4 };
}

// Keeps the library open and pairs the module's exit call with its entry call. The destructor body
// runs before the library member is destroyed, so the exit function is still mapped when it is
// called.
struct ModuleHandle
{
    juce::DynamicLibrary library;
    // True only after an entry function was found and reported success; otherwise the exit
    // function is not called.
    bool entered = false;

    ~ModuleHandle()
    {
#if JUCE_WINDOWS
        using ExitFn = bool (*)();
        if (entered)
            if (auto exitFn = (ExitFn) library.getFunction ("ExitDll"))
                exitFn();
#else
        using ExitFn = bool (*)();
        if (entered)
            if (auto exitFn = (ExitFn) library.getFunction ("ModuleExit"))
                exitFn();
#endif
    }
};
} // namespace

juce::File moduleBinaryOf (const juce::File& bundle)
{
#if JUCE_WINDOWS
    // On Windows the inner binary carries the bundle's full name, extension included. When it is
    // absent, the path given is taken to be the module file itself.
    auto inner = bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
    return inner.existsAsFile() ? inner : bundle;
#else
    // On other platforms a bundle Kit.vst3 holds Kit.so, so the extension is swapped, not kept.
    const auto name = bundle.getFileNameWithoutExtension() + ".so";
    // The architectures are probed in this order and the first existing file wins.
    for (const auto* arch : { "x86_64-linux", "aarch64-linux", "i386-linux" })
    {
        auto candidate = bundle.getChildFile ("Contents").getChildFile (arch).getChildFile (name);
        if (candidate.existsAsFile())
            return candidate;
    }
    // With no binary present, a path is still returned, so that opening it fails and the error
    // names a concrete file.
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile (name);
#endif
}

std::optional<FactoryInfo> readFactory (const juce::File& bundle, juce::String& error)
{
    const auto binary = moduleBinaryOf (bundle);
    // Declared ahead of the factory pointers, so it is destroyed on whichever return is taken and
    // unloads the module. Anything kept in info must therefore be a copy, which is why texts
    // become juce::String and ids become plain numbers.
    ModuleHandle module;

    if (! module.library.open (binary.getFullPathName()))
    {
        error = "cannot open module " + binary.getFullPathName();
        return std::nullopt;
    }

    FactoryInfo info;

    // The names for both platforms are probed, and the list keeps this order, not that of the
    // export table.
    for (const auto* symbol : { "GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll" })
        if (module.library.getFunction (symbol) != nullptr)
            info.exports.add (symbol);

#if JUCE_WINDOWS
    using EntryFn = bool (*)();
    // A module without an entry function is still read; entered then stays false and no exit call
    // follows.
    if (auto entry = (EntryFn) module.library.getFunction ("InitDll"))
        module.entered = entry();
#else
    using EntryFn = bool (*) (void*);
    // Here the entry function takes the library's native handle, from which a module can find its
    // own location.
    if (auto entry = (EntryFn) module.library.getFunction ("ModuleEntry"))
        module.entered = entry (module.library.getNativeHandle());
#endif

    using GetFactoryFn = Steinberg::IPluginFactory*(PLUGIN_API*) ();
    auto getFactory = (GetFactoryFn) module.library.getFunction ("GetPluginFactory");

    if (getFactory == nullptr)
    {
        error = "module exports no GetPluginFactory";
        return std::nullopt;
    }

    auto* factory = getFactory();
    if (factory == nullptr)
    {
        error = "GetPluginFactory returned nothing";
        return std::nullopt;
    }

    Steinberg::PFactoryInfo factoryInfo;
    factory->getFactoryInfo (&factoryInfo);
    info.vendor = fromUtf8 (factoryInfo.vendor, sizeof (factoryInfo.vendor));
    info.url = fromUtf8 (factoryInfo.url, sizeof (factoryInfo.url));
    info.email = fromUtf8 (factoryInfo.email, sizeof (factoryInfo.email));
    info.flags = factoryInfo.flags;

    // The second factory interface adds sub-categories, version texts and flags per class. The
    // pointer stays null when the module does not offer it, and a successful query adds a
    // reference that has to be released below.
    Steinberg::IPluginFactory2* factory2 = nullptr;
    factory->queryInterface (Steinberg::IPluginFactory2::iid, (void**) &factory2);

    // A class whose query fails is skipped, so positions in info.classes can differ from the
    // factory's own indices.
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        ClassInfo classInfo;

        if (factory2 != nullptr)
        {
            Steinberg::PClassInfo2 ci2;
            if (factory2->getClassInfo2 (i, &ci2) != Steinberg::kResultOk)
                continue;

            classInfo.category = fromUtf8 (ci2.category, sizeof (ci2.category));
            classInfo.name = fromUtf8 (ci2.name, sizeof (ci2.name));
            classInfo.subCategories = fromUtf8 (ci2.subCategories, sizeof (ci2.subCategories));
            classInfo.vendor = fromUtf8 (ci2.vendor, sizeof (ci2.vendor));
            classInfo.version = fromUtf8 (ci2.version, sizeof (ci2.version));
            classInfo.sdkVersion = fromUtf8 (ci2.sdkVersion, sizeof (ci2.sdkVersion));
            classInfo.classFlags = ci2.classFlags;
            classInfo.cardinality = ci2.cardinality;
            classInfo.classId = classIdWords (ci2.cid);
        }
        else
        {
            // The basic interface has just these four values; the other fields keep their defaults
            // of empty text and zero flags.
            Steinberg::PClassInfo ci;
            if (factory->getClassInfo (i, &ci) != Steinberg::kResultOk)
                continue;

            classInfo.category = fromUtf8 (ci.category, sizeof (ci.category));
            classInfo.name = fromUtf8 (ci.name, sizeof (ci.name));
            classInfo.cardinality = ci.cardinality;
            classInfo.classId = classIdWords (ci.cid);
        }

        info.classes.push_back (classInfo);
    }

    // Both references go back while the module is still loaded, because release runs code inside
    // it.
    if (factory2 != nullptr)
        factory2->release();
    factory->release();

    return info;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (juce::AudioPluginFormatManager& formats,
                                                       const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error)
{
    // Formats are added only to an empty manager, so one manager can serve several calls without
    // registering them twice.
    if (formats.getNumFormats() == 0)
        formats.addDefaultFormats();

    // Borrowed from the manager, which keeps ownership of its formats.
    juce::AudioPluginFormat* vst3 = nullptr;
    for (auto* format : formats.getFormats())
        if (format->getName() == "VST3")
            vst3 = format;

    if (vst3 == nullptr)
    {
        error = "this host has no VST3 support";
        return nullptr;
    }

    juce::OwnedArray<juce::PluginDescription> descriptions;
    vst3->findAllTypesForFile (descriptions, bundle.getFullPathName());

    if (descriptions.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    // A bundle may describe several plug-ins; the first one found is created and the other
    // descriptions are dropped with the array.
    auto instance = formats.createPluginInstance (*descriptions[0], sampleRate, blockSize, error);

    // Success leaves the string empty, whatever it held before the call.
    if (instance != nullptr)
        error.clear();

    return instance;
}

juce::String describeInstance (juce::AudioPluginInstance& instance)
{
    juce::String text;
    const auto description = instance.getPluginDescription();

    text << "Name: " << instance.getName() << "\n";
    text << "Kind: " << (description.isInstrument ? "instrument" : "effect")
         << " (category " << description.category << ")\n";
    text << "Manufacturer: " << description.manufacturerName << ", version " << description.version << "\n";
    text << "MIDI input: " << (instance.acceptsMidi() ? "yes" : "no")
         << ", MIDI output: " << (instance.producesMidi() ? "yes" : "no") << "\n";
    text << "Tail: " << instance.getTailLengthSeconds() << " s\n";
    text << "Programs: " << instance.getNumPrograms();
    // Program 0 is asked for its name only if it exists.
    if (instance.getNumPrograms() > 0)
        text << " (\"" << instance.getProgramName (0) << "\")";
    text << "\n";

    // Inputs are listed before outputs, and bus numbers restart at 0 for each direction.
    for (const bool isInput : { true, false })
    {
        for (int i = 0; i < instance.getBusCount (isInput); ++i)
        {
            auto* bus = instance.getBus (isInput, i);
            // The default layout is printed, not the current one, so a disabled bus still shows
            // the channels it would have.
            text << (isInput ? "Input bus " : "Output bus ") << i << ": \"" << bus->getName() << "\", "
                 << bus->getDefaultLayout().getDescription()
                 << (bus->isEnabled() ? "" : " (disabled)") << "\n";
        }
    }

    text << "Parameters:\n";
    for (auto* parameter : instance.getParameters())
    {
        text << "  " << parameter->getParameterIndex() << " \"" << parameter->getName (64) << "\"";
        if (parameter->getLabel().isNotEmpty())
            text << " [" << parameter->getLabel() << "]";
        // The default is a normalised 0..1 value; getText turns it into the parameter's own units,
        // cut to 64 characters.
        text << " default " << parameter->getText (parameter->getDefaultValue(), 64)
             << ", steps " << parameter->getNumSteps()
             << (parameter->isAutomatable() ? "" : ", not automatable")
             << (parameter->isDiscrete() ? ", discrete" : "")
             << "\n";
    }

    return text;
}

juce::String describeFactory (const FactoryInfo& factory)
{
    juce::String text;
    text << "Factory: vendor \"" << factory.vendor << "\", flags " << factory.flags
         << ", exports " << factory.exports.joinIntoString (" ") << "\n";

    for (const auto& c : factory.classes)
    {
        text << "  Class \"" << c.name << "\" category \"" << c.category << "\" subcategories \""
             << c.subCategories << "\" flags " << (int) c.classFlags << " version " << c.version
             << " sdk \"" << c.sdkVersion << "\" vendor \"" << c.vendor << "\" cardinality 0x"
             << juce::String::toHexString (c.cardinality) << " cid";
        // Words are padded to eight digits, so 0x1A prints as 0x0000001A and ids line up for
        // comparison.
        for (auto word : c.classId)
            text << " 0x" << juce::String::toHexString ((int) word).toUpperCase().paddedLeft ('0', 8);
        text << "\n";
    }

    return text;
}

juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
{
    // Yields null when the block does not carry JUCE's binary XML header, which then leads to the
    // empty result.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    juce::MemoryBlock component;

    // The text is in MemoryBlock's own base64 form, a byte count and a dot before the data, so an
    // ordinary base64 decoder would not read it.
    if (xml != nullptr)
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());

    return component;
}

std::optional<juce::uint32> tailSamplesOf (juce::AudioPluginInstance& instance)
{
    // For a VST3 instance JUCE hands out its component pointer here. The cast holds for that
    // format alone, so pass instances from loadPlugin. The pointer is borrowed and is not
    // released.
    auto* component = static_cast<Steinberg::Vst::IComponent*> (instance.getPlatformSpecificData());
    if (component == nullptr)
        return std::nullopt;

    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk
        || processor == nullptr)
        return std::nullopt;

    // The number is returned unconverted, so the VST3 value for an infinite tail, with all bits
    // set, stays recognisable. The reference from queryInterface is given back first.
    const auto tail = processor->getTailSamples();
    processor->release();
    return (juce::uint32) tail;
}
} // namespace rblhost
