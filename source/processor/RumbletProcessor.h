#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/AudioChunk.h"
#include "dsp/EffectsChain.h"
#include "engine/DrumEngine.h"
#include "library/ContentLoader.h"
#include "processor/AnalysisSnapshot.h"
#include "processor/KickBalanceCoordinator.h"
#include "processor/Parameters.h"
#include "processor/ProcessorConfig.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace rbl
{
// RealtimeSanitizer builds (scripts/sanitize.sh realtime) check everything processBlock calls for
// allocations, locks and system calls.
#if defined(__has_feature)
 #if __has_feature(realtime_sanitizer)
  #define RBL_NONBLOCKING [[clang::nonblocking]]
 #endif
#endif
#ifndef RBL_NONBLOCKING
 #define RBL_NONBLOCKING
#endif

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
    double getTailLengthSeconds() const override { return processorConfig::tailSeconds; }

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
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) RBL_NONBLOCKING override;
    using juce::AudioProcessor::processBlock;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // JUCE 7's VST3 wrapper finds the extensions by dynamic_cast; later JUCE asks through this.
    juce::VST3ClientExtensions* getVST3ClientExtensions() { return this; }
    bool getPluginHasMainInput() const override { return fxEdition; }

    //==============================================================================
    // [message thread] What the editor calls.
    void requestRelearn() noexcept;
    void setLibraryFolder (const juce::File& folder);
    float getLearnedDb() const noexcept;

    // [any thread] What the editor and state saving read.
    bool isFxEdition() const noexcept { return fxEdition; }
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    rbl::ContentLoader& getLoader() noexcept { return loader; }
    int getPublishedStatus() const noexcept { return balance.getPublishedStatus(); }
    float getPublishedProgress() const noexcept { return balance.getPublishedProgress(); }
    int getPublishedKitIndex() const noexcept { return balance.getPublishedKitIndex(); }
    std::uint64_t getPublishedSnapshot() const noexcept { return balance.getPublishedSnapshot(); }

    // [audio side] For tests that drive the parts directly.
    const DrumEngine& getEngine() const noexcept { return engine; }
    const KickBalanceAnalyzer& getAnalyser() const noexcept { return balance.getAnalyser(); }
    float getCurrentBalanceGain() const noexcept { return balance.getCurrentGain(); }

private:
    // [audio side] Before every block: asks for the chosen kit and lets the balance coordination
    // see the controls.
    void syncBlockControls() noexcept;

    void dispatchMidi (const juce::uint8* data, int size, bool& onset) noexcept;

    // [any thread] The kit parameter as a catalog index.
    int kitParameterIndex() const noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    rbl::ContentLoader loader;
    const bool fxEdition;
    DrumEngine engine { loader.getKitHandoff() };
    KickBalanceCoordinator balance { fxEdition };
    EffectsChain effects;

    // [audio thread] The chunk being processed: its inputs, the engine's kick and main pairs, the
    // frames at which a kick voice started and the kit the engine played at each frame.
    std::array<std::array<float, maxChunkFrames>, 2> bassChunk {};
    std::array<std::array<float, maxChunkFrames>, 2> kickChunk {};
    std::array<std::array<float, maxChunkFrames>, 2> mainChunk {};
    std::array<bool, maxChunkFrames> onsetChunk {};
    std::array<int, maxChunkFrames> kitChunk {};
    std::array<std::array<float, maxChunkFrames>, 2> drumChunk {};

    // The parameter tree's raw values, polled on the audio thread; each read is one atomic load.
    std::atomic<float>& internalDrumsValue;
    std::atomic<float>& kitValue;
    std::atomic<float>& reverbAmountValue;
    std::atomic<float>& highShelfDbValue;
    std::atomic<float>& autoKickBalanceValue;
    std::atomic<float>& balanceTrimDbValue;

    double sampleRate = defaultSampleRate;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RumbletProcessor)
};
} // namespace rbl
