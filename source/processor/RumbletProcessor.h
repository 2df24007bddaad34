#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/Parameters.h"

// One instance of either edition. The edition flag is fixed at construction; everything the
// two editions do differently at run time is keyed to it.
class RumbletProcessor : public juce::AudioProcessor,
                         public juce::VST3ClientExtensions
{
public:
    explicit RumbletProcessor (bool fxEdition);
    ~RumbletProcessor() override;

    static BusesProperties makeBusesProperties (bool fxEdition);

    //==============================================================================
    const juce::String getName() const override;
    double getTailLengthSeconds() const override { return 4.0; }

    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    bool supportsMPE() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // JUCE 7's VST3 wrapper finds the extensions by dynamic_cast; later JUCE asks through this.
    juce::VST3ClientExtensions* getVST3ClientExtensions() { return this; }
    bool getPluginHasMainInput() const override { return fxEdition; }

    //==============================================================================
    bool isFxEdition() const noexcept { return fxEdition; }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }

private:
    juce::AudioProcessorValueTreeState parameters;
    const bool fxEdition;

    // Polled on the audio thread; each read is one atomic load.
    std::atomic<float>& internalDrumsValue;
    std::atomic<float>& kitValue;
    std::atomic<float>& reverbAmountValue;
    std::atomic<float>& highShelfDbValue;
    std::atomic<float>& autoKickBalanceValue;
    std::atomic<float>& balanceTrimDbValue;

    double sampleRate = 44100.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RumbletProcessor)
};
