#include "processor/RumbletProcessor.h"

#include "core/StrictXml.h"
#include "dsp/Ceiling.h"
#include "editor/RumbletEditor.h"
#include "engine/EngineConfig.h"
#include "library/KitCatalog.h"
#include "library/LibraryConfig.h"
#include "processor/SavedState.h"

#include <algorithm>
#include <cmath>

namespace rbl
{
namespace
{
std::atomic<float>& rawParameter (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* value = tree.getRawParameterValue (id);
    jassert (value != nullptr);
    return *value;
}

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
      parameters (*this, nullptr, SavedState::rootType, createParameterLayout (fx)),
      loader (! fx),
      fxEdition (fx),
      internalDrumsValue (rawParameter (parameters, rbl::params::internalDrums.id)),
      kitValue (rawParameter (parameters, rbl::params::kit.id)),
      reverbAmountValue (rawParameter (parameters, rbl::params::reverbAmount.id)),
      highShelfDbValue (rawParameter (parameters, rbl::params::highShelfDb.id)),
      autoKickBalanceValue (rawParameter (parameters, rbl::params::autoKickBalance.id)),
      balanceTrimDbValue (rawParameter (parameters, rbl::params::balanceTrimDb.id))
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
    return rbl::params::kit.read (kitValue);
}

//==============================================================================
void RumbletProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;

    engine.prepare (sampleRate);
    balance.prepare (sampleRate);
    effects.prepare (sampleRate,
                     rbl::params::highShelfDb.read (highShelfDbValue),
                     rbl::params::reverbAmount.read (reverbAmountValue));

    const bool builtIn = rbl::params::internalDrums.read (internalDrumsValue);
    loader.requestKit (builtIn ? kitParameterIndex() : -1);

    // Offline renders and the first block start with the kit in place, at full level.
    if (builtIn && loader.waitForKit (rbl::ContentLoader::prepareWaitMs))
        engine.installKit (loader.getKitHandoff().takeReady(), true);

    syncBlockControls();
    balance.publish (engine.getCurrentKitIndex());
}

void RumbletProcessor::syncBlockControls() noexcept
{
    const int kit = kitParameterIndex();
    const bool builtIn = rbl::params::internalDrums.read (internalDrumsValue);

    loader.requestKit (builtIn ? kit : -1);

    if (balance.beginBlock (kit, builtIn, rbl::params::autoKickBalance.read (autoKickBalanceValue), engine.getCurrentKitIndex()))
        engine.chokeAll();
}

void RumbletProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) RBL_NONBLOCKING
{
    juce::ScopedNoDenormals noDenormals;

    syncBlockControls();

    // While a kit is still fading in, a newer one waits in the loader's ready slot.
    if (engine.getPendingKit() == nullptr)
        engine.installKit (loader.getKitHandoff().takeReady(), false);

    effects.setControls (rbl::params::highShelfDb.read (highShelfDbValue),
                         rbl::params::reverbAmount.read (reverbAmountValue));

    bool transportPlaying = true;
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            transportPlaying = position->getIsPlaying();
    balance.setTransportPlaying (transportPlaying);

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

    for (int start = 0; start < numFrames; start += maxChunkFrames)
    {
        const int n = juce::jmin (maxChunkFrames, numFrames - start);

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

        // The drums, in runs of frames between two events: the events at a run's first frame go
        // to the engine first, then every voice renders the whole run.
        bool drumsSilent = true;

        for (int i = 0; i < n;)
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

            const int runEnd = event != lastEvent ? juce::jmin (n, (*event).samplePosition - start) : n;
            const int kitBefore = engine.getCurrentKitIndex();
            drumsSilent = drumsSilent && engine.isSilent();
            const int switchedAt = engine.renderRun (kickChunk[0].data() + i, kickChunk[1].data() + i,
                                                     mainChunk[0].data() + i, mainChunk[1].data() + i, runEnd - i);
            const int kitAfter = engine.getCurrentKitIndex();

            // The onset on the run's first frame only; the new kit from the frame it plays on.
            if (runEnd > i)
            {
                const int switchFrame = switchedAt >= 0 ? juce::jmin (runEnd, i + switchedAt) : runEnd;
                std::fill (onsetChunk.begin() + i, onsetChunk.begin() + runEnd, false);
                onsetChunk[(size_t) i] = onset;
                std::fill (kitChunk.begin() + i, kitChunk.begin() + switchFrame, kitBefore);
                std::fill (kitChunk.begin() + switchFrame, kitChunk.begin() + runEnd, kitAfter);
            }

            i = runEnd;
        }

        // +0.0 everywhere is within the ceiling already.
        if (! drumsSilent)
            for (auto* pair : { &kickChunk, &mainChunk })
                for (auto& channel : *pair)
                    rbl::limitTo (processorConfig::kitOutputCeiling, channel.data(), n);

        // The inputs are in the chunks already, so the output may take their place.
        const KickBalanceCoordinator::Chunk frames { { kickChunk[0].data(), kickChunk[1].data() },
                                                     { mainChunk[0].data(), mainChunk[1].data() },
                                                     { drumChunk[0].data(), drumChunk[1].data() },
                                                     { bassChunk[0].data(), bassChunk[1].data() },
                                                     onsetChunk.data(),
                                                     kitChunk.data() };
        balance.processChunk (frames, balanceTrimDbValue.load(), outLeft + start, outRight + start, n);

        effects.processBlock (outLeft + start, outRight + start, n);
        rbl::limitTo (processorConfig::outputCeiling, outLeft + start, n);
        rbl::limitTo (processorConfig::outputCeiling, outRight + start, n);
    }

    midi.clear();
    balance.publish (engine.getCurrentKitIndex());
}

void RumbletProcessor::dispatchMidi (const juce::uint8* data, int size, bool& onset) noexcept
{
    if (size < 1)
        return;

    const int status = data[0] & 0xf0;
    const int data1 = size > 1 ? (data[1] & 0x7f) : 0;
    const int data2 = size > 2 ? (data[2] & 0x7f) : 0;

    if (status == processorConfig::noteOnStatus && data2 > 0)
    {
        if (balance.isBuiltInDrumsActive() && engine.noteOn (data1, (float) data2 / (float) engineConfig::velocityScale))
            onset = true;
    }
    else if (status == processorConfig::controllerStatus)
    {
        if (data1 == processorConfig::allNotesOffController || data1 == processorConfig::allSoundOffController)
            engine.chokeAll();
        else if (data1 == processorConfig::footController && data2 > processorConfig::pedalClosedAbove)
            engine.chokeGroup (hiHatChokeGroup); // the hi-hat pedal
    }
    else if (status == processorConfig::polyPressureStatus && data2 > 0)
    {
        engine.chokeNote (data1); // cymbal grab
    }
}

//==============================================================================
void RumbletProcessor::requestRelearn() noexcept
{
    balance.requestRelearn();
}

void RumbletProcessor::setLibraryFolder (const juce::File& folder)
{
    loader.setContentFolder (folder, true);
    balance.libraryChanged();
}

float RumbletProcessor::getLearnedDb() const noexcept
{
    const auto snapshot = AnalysisSnapshot::unpack (balance.getPublishedSnapshot());
    return snapshot.learnedValid ? snapshot.learnedDb : 0.0f;
}

//==============================================================================
void RumbletProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto tree = parameters.copyState();

    const int kit = kitParameterIndex();
    const bool external = ! rbl::params::internalDrums.read (internalDrumsValue);

    // A restore the audio thread has not taken over yet is saved as it was restored.
    SavedState::writeAttributes (tree, kit, external,
                                 KickBalanceCoordinator::forSaving (balance.savedSnapshot(), kit, external));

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

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (SavedState::rootType.toString()))
        return;

    // A root spelled in another case is taken as ours; the tree keeps our own spelling so that
    // later saves write it unchanged.
    juce::ValueTree tree (SavedState::rootType);
    tree.copyPropertiesAndChildrenFrom (juce::ValueTree::fromXml (*xml), nullptr);

    const auto found = SavedState::findKit (tree);
    const int kitIndex = found.value_or (KitCatalog::defaultIndex);

    SavedState::migrate (tree);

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

    if (! SavedState::fitsWhenSaved (tree, rbl::XmlLimits {}.maxBytes))
        return;

    parameters.replaceState (tree);

    if (auto* kit = parameters.getParameter (rbl::params::kit.id))
        kit->setValueNotifyingHost (kit->convertTo0to1 ((float) kitIndex));

    const bool externalNow = ! rbl::params::internalDrums.read (internalDrumsValue);

    balance.restore (SavedState::readMeasurement (tree, found, externalNow, fxEdition));

    loader.requestKit (externalNow ? -1 : kitIndex);
    loader.startLoading(); // a restored project is about to play
}

// The editions' creation hook (PluginEntry.cpp) calls this, so that it need not include the
// processor's headers.
juce::AudioProcessor* createRumbletProcessor (bool fxEdition)
{
    return new RumbletProcessor (fxEdition);
}
} // namespace rbl
