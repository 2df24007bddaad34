#include "processor/RumbletProcessor.h"

#include "core/StrictXml.h"
#include "editor/RumbletEditor.h"
#include "library/KitCatalog.h"
#include "library/LibraryConfig.h"

#include <cmath>

namespace
{
std::atomic<float>& rawParameter (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* value = tree.getRawParameterValue (id);
    jassert (value != nullptr);
    return *value;
}

// What the saved state records as the content of the measured drums.
constexpr const char* externalContentVersion = "0.1.0-beta.1";
constexpr int effectsVersion = 2;
constexpr int externalAnalysisVersion = 2;

namespace StateAttributes
{
inline const juce::Identifier kitId { "kitId" };
inline const juce::Identifier contentVersion { "contentVersion" };
inline const juce::Identifier effectsVersion { "effectsVersion" };
inline const juce::Identifier externalSource { "externalSource" };
inline const juce::Identifier externalAnalysisVersion { "externalAnalysisVersion" };
inline const juce::Identifier learnedDb { "learnedDb" };
inline const juce::Identifier learnedValid { "learnedValid" };
inline const juce::Identifier needsRelearn { "needsRelearn" };
} // namespace StateAttributes

const juce::Identifier stateType { "RBL_STATE" };
} // namespace

RumbletProcessor::BusesProperties RumbletProcessor::makeBusesProperties (bool fx)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    BusesProperties buses;

    if (fx)
        buses = buses.withInput ("Drum Input", stereo, true);

    return buses.withInput ("Bass Sidechain", stereo, true)
                .withOutput ("Stereo Out", stereo, true);
}

RumbletProcessor::RumbletProcessor (bool fx)
    : juce::AudioProcessor (makeBusesProperties (fx)),
      parameters (*this, nullptr, stateType, createParameterLayout (fx)),
      loader (! fx),
      fxEdition (fx),
      internalDrumsValue (rawParameter (parameters, ParamIDs::internalDrums)),
      kitValue (rawParameter (parameters, ParamIDs::kit)),
      reverbAmountValue (rawParameter (parameters, ParamIDs::reverbAmount)),
      highShelfDbValue (rawParameter (parameters, ParamIDs::highShelfDb)),
      autoKickBalanceValue (rawParameter (parameters, ParamIDs::autoKickBalance)),
      balanceTrimDbValue (rawParameter (parameters, ParamIDs::balanceTrimDb)),
      builtInDrumsActive (! fx),
      previousBuiltInDrums (! fx),
      publishedSnapshot (AnalysisSnapshot { 0.0f, false, false, 0, fx }.pack())
{
}

// Members go in reverse: the engine deletes the kits it still holds, then the loader stops its
// thread (finishing a load in progress) and deletes what it holds.
RumbletProcessor::~RumbletProcessor() = default;

const juce::String RumbletProcessor::getName() const
{
    return fxEdition ? "Rumblet FX" : "Rumblet";
}

juce::AudioProcessorEditor* RumbletProcessor::createEditor()
{
    return new RumbletEditor (*this);
}

bool RumbletProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const int expectedInputs = fxEdition ? 2 : 1;

    if (layouts.inputBuses.size() != expectedInputs || layouts.outputBuses.size() != 1)
        return false;

    if (layouts.outputBuses.getReference (0) != stereo)
        return false;

    if (fxEdition)
    {
        const auto& drumInput = layouts.inputBuses.getReference (0);
        if (drumInput != mono && drumInput != stereo)
            return false;
    }

    const auto& sidechain = layouts.inputBuses.getReference (expectedInputs - 1);
    return sidechain.isDisabled() || sidechain == mono || sidechain == stereo;
}

int RumbletProcessor::kitParameterIndex() const noexcept
{
    return (int) readParameter (kitValue, 0.0f, (float) (KitCatalog::numKits - 1), 0.0f);
}

//==============================================================================
void RumbletProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;

    engine.prepare (sampleRate, loader);
    analyser.prepare (sampleRate);
    lastBalanceDb = 1000.0f;
    estimator.prepare (sampleRate);
    effects.prepare (sampleRate,
                     readParameter (highShelfDbValue, -5.0f, 5.0f, 0.0f),
                     readParameter (reverbAmountValue, 0.0f, 10.0f, 0.0f));

    balanceGain.reset ((int) std::floor (0.1 * sampleRate));
    balanceGain.setCurrentAndTargetValue (1.0f);

    const bool builtIn = readSwitch (internalDrumsValue);
    loader.requestKit (builtIn ? kitParameterIndex() : -1);

    // Offline renders and the first block start with the kit in place, at full level.
    if (builtIn && loader.waitForKit (rbl::ContentLoader::prepareWaitMs))
        engine.installKit (loader.takeLoadedKit(), loader, true);

    syncBlockControls();
    publishBlockState();
}

void RumbletProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) RBL_NONBLOCKING
{
    juce::ScopedNoDenormals noDenormals;

    syncBlockControls();

    // While a kit is still fading in, a newer one waits in the loader's ready slot.
    if (engine.getPendingKit() == nullptr)
        engine.installKit (loader.takeLoadedKit(), loader, false);

    effects.setControls (readParameter (highShelfDbValue, -5.0f, 5.0f, 0.0f),
                         readParameter (reverbAmountValue, 0.0f, 10.0f, 0.0f));

    transportPlaying = true;
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            transportPlaying = position->getIsPlaying();

    const int numFrames = buffer.getNumSamples();
    const auto bass = getBusBuffer (buffer, true, fxEdition ? 1 : 0);
    const auto drums = getBusBuffer (buffer, true, 0);
    auto output = getBusBuffer (buffer, false, 0);

    const int bassChannels = bass.getNumChannels();
    const int drumChannels = drums.getNumChannels();
    float* const outLeft = output.getWritePointer (0);
    float* const outRight = output.getWritePointer (1);

    auto event = midi.cbegin();
    const auto lastEvent = midi.cend();

    for (int start = 0; start < numFrames; start += chunkFrames)
    {
        const int n = juce::jmin (chunkFrames, numFrames - start);

        // Copy the inputs of this chunk first: the output bus may share their channels.
        for (int c = 0; c < 2; ++c)
        {
            auto& drumChunkChannel = drumChunk[(size_t) c];
            auto& bassChunkChannel = bassChunk[(size_t) c];

            if (fxEdition)
            {
                if (drumChannels > 0)
                    std::copy_n (drums.getReadPointer (juce::jmin (c, drumChannels - 1), start), n, drumChunkChannel.begin());
                else
                    std::fill_n (drumChunkChannel.begin(), n, 0.0f);
            }

            if (bassChannels > 0)
                std::copy_n (bass.getReadPointer (juce::jmin (c, bassChannels - 1), start), n, bassChunkChannel.begin());
            else
                std::fill_n (bassChunkChannel.begin(), n, 0.0f);
        }

        for (int i = 0; i < n; ++i)
        {
            const int frame = start + i;
            bool onset = false;

            for (; event != lastEvent; ++event)
            {
                const auto metadata = *event;
                if (metadata.samplePosition > frame)
                    break;

                if (metadata.numBytes <= 3)
                    dispatchMidi (metadata.data, metadata.numBytes, onset);
            }

            float kickL = 0.0f, kickR = 0.0f, mainL = 0.0f, mainR = 0.0f;
            engine.renderFrame (kickL, kickR, mainL, mainR, loader);

            float left = 0.0f, right = 0.0f;
            balanceFrame (kickL, kickR, mainL, mainR,
                          drumChunk[0][(size_t) i], drumChunk[1][(size_t) i],
                          bassChunk[0][(size_t) i], bassChunk[1][(size_t) i],
                          onset, left, right);

            effects.processFrame (left, right);

            outLeft[frame] = left;
            outRight[frame] = right;
        }
    }

    midi.clear();
    publishBlockState();
}

void RumbletProcessor::dispatchMidi (const juce::uint8* data, int size, bool& onset) noexcept
{
    if (size < 1)
        return;

    const int status = data[0] & 0xf0;
    const int data1 = size > 1 ? (data[1] & 0x7f) : 0;
    const int data2 = size > 2 ? (data[2] & 0x7f) : 0;

    if (status == 0x90 && data2 > 0)
    {
        if (builtInDrumsActive && engine.noteOn (data1, (float) data2 / 127.0f))
            onset = true;
    }
    else if (status == 0xb0)
    {
        if (data1 == 123 || data1 == 120)
            engine.chokeAll();
        else if (data1 == 4 && data2 > 100)
            engine.chokeNote (-1);  // hi-hat pedal: fades choke group 1
    }
    else if (status == 0xa0 && data2 > 0)
    {
        engine.chokeNote (data1);  // cymbal grab
    }
}

//==============================================================================
void RumbletProcessor::requestRelearn() noexcept
{
    ++relearnRequests;
}

void RumbletProcessor::setLibraryFolder (const juce::File& folder)
{
    loader.setContentFolder (folder, true);
    ++contentGeneration;
}

float RumbletProcessor::getLearnedDb() const noexcept
{
    const auto snapshot = AnalysisSnapshot::unpack (publishedSnapshot.load());
    return snapshot.learnedValid ? snapshot.learnedDb : 0.0f;
}

//==============================================================================
void RumbletProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();

    const int kit = kitParameterIndex();

    // A restore the audio thread has not taken over yet is saved as it was restored.
    const auto s = AnalysisSnapshot::unpack (restoreAcknowledged.load() != restoreGeneration.load()
                                                 ? restoredSnapshot.load()
                                                 : publishedSnapshot.load());

    const bool external = ! readSwitch (internalDrumsValue);
    const bool kitMatches = external || s.kitIndex == kit;
    // A restored value that is not a number is never a measurement (the analyser refuses it too).
    const bool valid = s.learnedValid && std::isfinite (s.learnedDb) && s.external == external && kitMatches;
    const bool needs = s.needsRelearn || s.external != external || ! kitMatches;

    using namespace StateAttributes;
    const juce::Identifier order[] = { kitId, contentVersion, StateAttributes::effectsVersion, externalSource,
                                       StateAttributes::externalAnalysisVersion, learnedDb, learnedValid, needsRelearn };

    // Restored attributes may sit in another order; saving always writes them in this one.
    for (const auto& attribute : order)
        tree.removeProperty (attribute, nullptr);

    tree.setProperty (kitId, KitCatalog::identity (kit), nullptr);
    tree.setProperty (contentVersion, external ? externalContentVersion : rbl::libraryContentVersion, nullptr);
    tree.setProperty (StateAttributes::effectsVersion, ::effectsVersion, nullptr);
    tree.setProperty (externalSource, external, nullptr);
    tree.setProperty (StateAttributes::externalAnalysisVersion, ::externalAnalysisVersion, nullptr);
    tree.setProperty (learnedDb, valid ? (double) s.learnedDb : 0.0, nullptr);
    tree.setProperty (learnedValid, valid, nullptr);
    tree.setProperty (needsRelearn, needs, nullptr);

    // A host may have sent a value that is not a number; the processor plays such a control at
    // its fallback, and the state keeps the parameter's default instead of "nan".
    for (auto child : tree)
    {
        if (! std::isfinite ((double) child.getProperty ("value")))
            if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (child.getProperty ("id").toString())))
                child.setProperty ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }

    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);
}

void RumbletProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Read strictly: a damaged block is ignored as a whole instead of reaching JUCE's parser.
    const auto xml = rbl::readXmlBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return;

    // A root spelled in another case is taken as ours; the tree keeps our own spelling so that
    // later saves write it unchanged.
    juce::ValueTree tree (stateType);
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    using namespace StateAttributes;

    const auto found = KitCatalog::findIdentity (tree.getProperty (kitId).toString());
    const int kitIndex = found.value_or (KitCatalog::defaultIndex);

    // Gravel Shine's range was doubled in effects version 2.
    if ((int) tree.getProperty (StateAttributes::effectsVersion) < ::effectsVersion)
    {
        for (auto child : tree)
            if (child.getProperty ("id").toString() == ParamIDs::highShelfDb)
                child.setProperty ("value", (double) ((float) child.getProperty ("value") * 0.5f), nullptr);
    }

    // The framework would reset a parameter missing from the state to its default; an older
    // state (one without "Built-in drums", say) keeps the present value instead. So does a value
    // that is not a number, which would otherwise reach the parameter as one.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto id = ranged->getParameterID();
            auto child = tree.getChildWithProperty ("id", id);

            if (! child.isValid())
            {
                child = juce::ValueTree ("PARAM");
                child.setProperty ("id", id, nullptr);
                tree.appendChild (child, nullptr);
            }
            else if (std::isfinite ((double) child.getProperty ("value")))
            {
                continue;
            }

            child.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
        }
    }

    parameters.replaceState (tree);

    if (auto* kit = parameters.getParameter (ParamIDs::kit))
        kit->setValueNotifyingHost (kit->convertTo0to1 ((float) kitIndex));

    const bool savedExternal = (bool) tree.getProperty (externalSource);
    const bool externalNow = ! readSwitch (internalDrumsValue);

    const auto savedContent = tree.getProperty (contentVersion).toString();
    const bool compatible = found.has_value()
                         && savedContent == (externalNow ? externalContentVersion : rbl::libraryContentVersion)
                         && savedExternal == externalNow
                         && (! externalNow
                             || (fxEdition && (int) tree.getProperty (StateAttributes::externalAnalysisVersion) == ::externalAnalysisVersion));

    AnalysisSnapshot snapshot;
    snapshot.learnedDb = (float) tree.getProperty (learnedDb);
    snapshot.learnedValid = compatible && (bool) tree.getProperty (learnedValid);
    snapshot.needsRelearn = (bool) tree.getProperty (needsRelearn) || ! compatible;
    snapshot.kitIndex = kitIndex;
    snapshot.external = externalNow;

    // The snapshot goes in before its generation is raised, so the audio thread always takes a
    // complete one.
    restoredSnapshot.exchange (snapshot.pack());
    ++restoreGeneration;

    loader.requestKit (externalNow ? -1 : kitIndex);
}
