// The whole processBlock at 48 kHz, as a host calls it: (a) a drum groove with Cave Factor 2.5
// and the balance analysis running, and dry (every control at its default), (b) 192 voices
// sounding with Cave Factor at 10, Gravel Shine moving and the balance analysis running, (c) an
// idle instrument: no kit, every control neutral, silence in and out.
// Plays the library in RBL_CONTENT_PATH (or the default Content folder); without one it plays a
// synthetic library of long samples written to a temporary folder.
#include "processor/RumbletProcessor.h"
#include "support/LibraryTestKits.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

struct BenchLibrary
{
    BenchLibrary()
    {
        const auto variable = juce::SystemStats::getEnvironmentVariable ("RBL_CONTENT_PATH", {});
        const auto folder = variable.isNotEmpty() ? juce::File (variable) : rbl::ContentLoader::getDefaultContentFolder();

        if (folder.getChildFile ("live.studio").getChildFile ("kit.json").existsAsFile())
        {
            path = folder.getFullPathName();
            return;
        }

        // Ten seconds per piece, so that 192 voices keep sounding.
        synthetic = std::make_unique<rbltest::TestLibrary>();
        auto manifest = rbltest::TestLibrary::manifest (0);
        for (int note = 35; note <= 59; ++note)
        {
            const auto name = "Audio/n" + juce::String (note) + ".flac";
            rbltest::writeAudioFile (synthetic->kitFolder (0).getChildFile (name), 2, (juce::int64) (rate * 10), rate, 16,
                                     [note] (int, int i) { return 0.2f * (float) std::sin (0.001 * note * i) * (float) std::exp (-i / 200000.0); });
            manifest.getProperty ("regions", {}).append (rbltest::TestLibrary::region (name, note));
        }
        synthetic->writeManifest (0, manifest);
        path = synthetic->contentFolder().getFullPathName();
    }

    std::unique_ptr<rbltest::TestLibrary> synthetic;
    juce::String path;
};

BenchLibrary& library()
{
    static BenchLibrary instance;
    return instance;
}

std::unique_ptr<rbl::RumbletProcessor> makeProcessor (float caveFactor, bool analysis = true)
{
    rbltest::ScopedEnvironmentVariable content ("RBL_CONTENT_PATH", library().path);
    auto processor = std::make_unique<rbl::RumbletProcessor> (false);

    auto set = [&processor] (const char* id, float value) {
        auto* parameter = processor->getParameterTree().getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    };

    set (rbl::params::autoKickBalance.id, analysis ? 1.0f : 0.0f);
    set (rbl::params::reverbAmount.id, caveFactor);
    processor->setRateAndBufferSizeDetails (rate, blockSize);
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

// Seconds of audio per second of CPU, and the share of one core that real time takes.
void reportRealTime (benchmark::State& state)
{
    const double audioSeconds = (double) blockSize / rate;
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["realtime_factor"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["core_percent"] = benchmark::Counter (audioSeconds / 100.0,
                                                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Kick on 1 and 3, snare on 2 and 4, eighth-note hats at 120 BPM.
void playGroove (benchmark::State& state, std::unique_ptr<rbl::RumbletProcessor> processor)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int eighth = (int) (rate * 0.25);
    juce::int64 frame = 0;

    // The bass on the sidechain: one second of a 55 Hz sine, made beforehand (it repeats without
    // a seam), so the loop times processBlock rather than std::sin.
    std::vector<float> bass ((size_t) rate);
    for (size_t f = 0; f < bass.size(); ++f)
        bass[f] = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * (double) f / rate);

    for (auto _ : state)
    {
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
        {
            const auto f = frame + i;
            buffer.setSample (0, i, bass[(size_t) (f % (juce::int64) bass.size())]);
            buffer.setSample (1, i, buffer.getSample (0, i));
            if (f % eighth == 0)
            {
                const auto step = (f / eighth) % 8;
                midi.addEvent (juce::MidiMessage::noteOn (10, 42, (juce::uint8) 90), i);
                if (step == 0 || step == 4)
                    midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 120), i);
                if (step == 2 || step == 6)
                    midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 110), i);
            }
        }

        processor->processBlock (buffer, midi);
        frame += blockSize;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTime (state);
}

void BM_ProcessBlockGroove (benchmark::State& state)
{
    playGroove (state, makeProcessor (2.5f));
}

// The groove with every control at its default: no reverb, Gravel Shine at 0, no analysis.
void BM_ProcessBlockGrooveDry (benchmark::State& state)
{
    playGroove (state, makeProcessor (0.0f, false));
}

void BM_ProcessBlock192Voices (benchmark::State& state)
{
    auto processor = makeProcessor (10.0f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int block = 0;

    auto* shine = processor->getParameterTree().getParameter (rbl::params::highShelfDb.id);

    for (auto _ : state)
    {
        state.PauseTiming();
        buffer.clear();
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (0, i, 0.3f * (float) std::sin (0.007 * (block * blockSize + i)));
        buffer.copyFrom (1, 0, buffer, 0, 0, blockSize);

        // Keep every voice busy: new notes steal the quietest ones once all 192 sound.
        for (int n = 0; n < (block == 0 ? 192 : 12); ++n)
            midi.addEvent (juce::MidiMessage::noteOn (10, 35 + (n + block) % 25, (juce::uint8) (60 + n % 60)), n % blockSize);

        // Gravel Shine sweeps, so the tone filter redesigns while it moves.
        shine->setValueNotifyingHost (0.5f + 0.5f * (float) std::sin (block * 0.05));
        state.ResumeTiming();

        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++block;
    }

    state.counters["voices"] = processor->getEngine().getActiveVoiceCount();
    reportRealTime (state);
}
// What an instrument track costs while nothing plays: no library at all, the effects and the
// analysis at rest. Stages that cannot change silence must cost next to nothing.
void BM_ProcessBlockIdle (benchmark::State& state)
{
    rbltest::TestLibrary empty;
    rbltest::ScopedEnvironmentVariable content ("RBL_CONTENT_PATH", empty.contentFolder().getChildFile ("none").getFullPathName());
    rbl::RumbletProcessor processor (false);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportRealTime (state);
}
} // namespace

BENCHMARK (BM_ProcessBlockIdle)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_ProcessBlockGroove)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_ProcessBlockGrooveDry)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_ProcessBlock192Voices)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
