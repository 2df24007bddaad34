#include "processor/RumbletProcessor.h"

#include "editor/RumbletEditor.h"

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
      parameters (*this, nullptr, "RBL_STATE", createParameterLayout (fx)),
      fxEdition (fx),
      internalDrumsValue (rawParameter (parameters, ParamIDs::internalDrums)),
      kitValue (rawParameter (parameters, ParamIDs::kit)),
      reverbAmountValue (rawParameter (parameters, ParamIDs::reverbAmount)),
      highShelfDbValue (rawParameter (parameters, ParamIDs::highShelfDb)),
      autoKickBalanceValue (rawParameter (parameters, ParamIDs::autoKickBalance)),
      balanceTrimDbValue (rawParameter (parameters, ParamIDs::balanceTrimDb))
{
}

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

void RumbletProcessor::prepareToPlay (double newSampleRate, int)
{
    sampleRate = newSampleRate;
}

void RumbletProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    for (int channel = 0; channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    midi.clear();
}

void RumbletProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void RumbletProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    parameters.replaceState (juce::ValueTree::fromXml (*xml));
}
