#include "engine/DrumEngine.h"

#include "core/Vectors.h"
#include "engine/VoiceMixing.h"

#include <algorithm>
#include <cmath>

namespace rbl
{
namespace
{
// A left/right pair: on SSE2 both sides go through each step of the render loop in one
// instruction, with the result of computing them side by side in floats.
using StereoPair = rbl::FloatPair;

bool isKickNote (int note) noexcept
{
    return note == engineConfig::acousticBassDrumNote || note == engineConfig::bassDrumNote;
}

bool containsVelocity (const KitRegion& region, int velocity) noexcept
{
    return region.velocityLow <= velocity && velocity <= region.velocityHigh;
}

//==============================================================================
// Voices whose read position is fractional are mixed in two steps. First the read positions of
// up to four voices over the whole run, their additions interleaved so that no voice waits for
// the one before (each position is still the previous one plus the increment, as renderFrame
// adds them). Then each voice on its own, frame after frame, from its list of positions: no step
// waits for another frame any more, so eight frames go through each instruction on AVX2.

// Rounds to the nearest step, so a velocity of k/127 comes back as k. Limiting before the
// conversion keeps an out-of-range float from overflowing the int.
int quantiseVelocity (float velocity) noexcept
{
    const auto scaled = velocity * (float) engineConfig::velocityScale + 0.5f;
    return (int) juce::jlimit (1.0f, (float) engineConfig::velocityScale, scaled);
}
} // namespace

bool DrumEngine::mixesInSteps (const DrumVoice& voice) noexcept
{
    // A sounding voice that is not fading, moves forward and stays far inside the int range (so
    // the whole parts of its positions only grow); whole-frame voices at the sample's own rate
    // take the direct path instead.
    return voice.sample != nullptr && voice.fadeStep == 0.0f && voice.level > 0.0f
        && voice.increment > 0.0 && voice.increment < 1.0e3 && voice.position >= 0.0 && voice.position < 1.0e9
        && ! (voice.increment == 1.0 && voice.position == std::floor (voice.position));
}

void DrumEngine::chainPositions (int firstSlot, int numFrames) noexcept
{
    // The voices of the group: the next ones in slot order that are mixed in steps.
    groupSize = 0;
    groupNext = 0;
    double start[positionLanes] {}, step[positionLanes] {};

    for (int slot = firstSlot; slot < activeVoiceCount && groupSize < positionLanes; ++slot)
    {
        const auto& voice = voices[(size_t) slot];

        if (mixesInSteps (voice))
        {
            start[groupSize] = voice.position;
            step[groupSize] = voice.increment;
            ++groupSize;
        }
    }

    // A lone voice on its own; in a smaller group the unused lanes add along.
    if (groupSize == 1)
        chainReadPositions (start[0], step[0], numFrames, positionRuns.data());
    else
        chainReadPositions (start, step, numFrames, positionRuns.data(), maxChunkFrames + 1);
}

DrumEngine::~DrumEngine()
{
    // Destruction runs after the audio callback has stopped, so the kits are deleted right here.
    delete currentKit;
}

void DrumEngine::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    clearVoices();
    sequenceCounters.fill (0);

    kitGain.reset (sampleRate, engineConfig::kitFadeSeconds);
    kitGain.setCurrentAndTargetValue (1.0f);

    if (kitSwitch.getPending() != nullptr)
    {
        if (! completeKitSwap())
            kitGain.setCurrentAndTargetValue (0.0f); // renderFrame completes the swap
    }
}

void DrumEngine::installKit (DrumKit* kit, bool immediate) noexcept
{
    if (kit == nullptr)
        return;

    // A kit offered while another is pending goes straight back.
    if (! kitSwitch.offer (kit, handoff))
        return;

    if (! immediate && currentKit != nullptr)
    {
        kitGain.setTargetValue (0.0f); // renderFrame swaps once the fade-out has ended
        return;
    }

    clearVoices();
    completeKitSwap();

    // Full gain at once, or silence while the old kit waits for a free disposal slot.
    kitGain.setCurrentAndTargetValue (kitSwitch.getPending() == nullptr ? 1.0f : 0.0f);
}

bool DrumEngine::noteOn (int note, float velocity) noexcept
{
    if (currentKit == nullptr || note < 0 || note >= numNotes || ! (velocity > 0.0f))
        return false;

    const auto v = quantiseVelocity (velocity);
    const auto& regions = currentKit->regionsByNote[(size_t) note];

    bool anyRegionContains = false;
    juce::uint32 sequenceLength = 1;

    for (const auto& region : regions)
    {
        if (containsVelocity (region, v))
        {
            anyRegionContains = true;
            sequenceLength = std::max (sequenceLength, (juce::uint32) std::max (region.sequence, 1));
        }
    }

    if (! anyRegionContains)
        return false;

    // One counter per note, shared by all its velocity layers.
    auto& counter = sequenceCounters[(size_t) note];
    const auto wantedSequence = (juce::int32) (counter % sequenceLength) + 1;
    ++counter;

    const KitRegion* chosen = nullptr;

    for (const auto& region : regions)
    {
        if (containsVelocity (region, v) && region.sequence == wantedSequence)
        {
            chosen = &region;
            break;
        }
    }

    // A gap in the numbering falls back to the first region of the layer.
    if (chosen == nullptr)
    {
        for (const auto& region : regions)
        {
            if (containsVelocity (region, v))
            {
                chosen = &region;
                break;
            }
        }
    }

    if (const auto fades = chosen->chokesGroup.value_or (chosen->chokeGroup); fades != 0)
    {
        for (auto& voice : voices)
            if (voice.isSounding() && voice.chokeGroup == fades)
                fadeVoice (voice);
    }

    const auto slot = findVoiceSlot();
    const auto& sample = *chosen->sample;
    const auto velocityGain = chosen->normalizedVelocity
                                ? (float) v / (float) engineConfig::velocityScale
                                : std::sqrt ((float) v / (float) chosen->velocityHigh);

    auto& voice = voices[(size_t) slot];
    voice.sample = &sample;
    voice.leftData = sample.buffer.getReadPointer (0);
    voice.rightData = sample.buffer.getReadPointer (std::min (sample.getNumChannels() - 1, 1));
    voice.position = (double) chosen->startOffset;
    voice.increment = sample.sampleRate / sampleRate * chosen->pitchRatio;
    voice.gain = velocityGain * chosen->gain;
    voice.panLeft = chosen->panLeft;
    voice.panRight = chosen->panRight;
    voice.level = 1.0f;
    voice.fadeStep = 0.0f;
    voice.note = note;
    voice.chokeGroup = chosen->chokeGroup;
    voice.isKick = isKickNote (note);

    activeVoiceCount = std::max (activeVoiceCount, slot + 1);
    return voice.isKick;
}

void DrumEngine::chokeNote (int note) noexcept
{
    for (auto& voice : voices)
        if (voice.isSounding() && voice.note == note)
            fadeVoice (voice);
}

void DrumEngine::chokeGroup (int group) noexcept
{
    if (group == 0)
        return;

    for (auto& voice : voices)
        if (voice.isSounding() && voice.chokeGroup == group)
            fadeVoice (voice);
}

void DrumEngine::chokeAll() noexcept
{
    for (auto& voice : voices)
        if (voice.isSounding())
            fadeVoice (voice);
}

void DrumEngine::renderFrame (float& kickLeft, float& kickRight, float& mainLeft, float& mainRight) noexcept
{
    const auto g = kitGain.getNextValue();

    if (kitSwapDue())
    {
        clearVoices();

        // When every disposal slot is taken, stay silent and try again next frame.
        if (completeKitSwap())
            kitGain.setTargetValue (1.0f);
    }

    if (kitSwitch.getRefusedCount() > 0)
        kitSwitch.retryRefused (handoff);

    // Sums in locals, not through a pointer to the pair, so they stay in registers.
    auto kick = StereoPair::of (0.0f, 0.0f);
    auto main = StereoPair::of (0.0f, 0.0f);
    const auto count = activeVoiceCount;

    for (int slot = 0; slot < count; ++slot)
    {
        auto& voice = voices[(size_t) slot];

        if (voice.sample == nullptr)
            continue;

        // The two zero frames after the last real one make frame i + 1 always readable here.
        const auto i = (int) voice.position;

        if (i >= voice.sample->getNumFrames() - 2 || voice.level <= 0.0f)
        {
            voice.sample = nullptr;
            continue;
        }

        const auto frac = (float) (voice.position - (double) i);
        addVoiceTerm (voice.isKick ? kick : main,
                      StereoPair::of (voice.leftData[i], voice.rightData[i]),
                      StereoPair::of (voice.leftData[i + 1], voice.rightData[i + 1]),
                      StereoPair::both (frac), StereoPair::both (voice.gain), StereoPair::both (voice.level),
                      StereoPair::both (g), StereoPair::of (voice.panLeft, voice.panRight));

        voice.position += voice.increment;
        voice.level -= voice.fadeStep;
    }

    while (activeVoiceCount > 0 && voices[(size_t) activeVoiceCount - 1].sample == nullptr)
        --activeVoiceCount;

    kickLeft = kick.left();
    kickRight = kick.right();
    mainLeft = main.left();
    mainRight = main.right();
}

bool DrumEngine::kitSwapDue() const noexcept
{
    // A kit waits and the old one has faded out.
    return kitSwitch.getPending() != nullptr && ! kitGain.isSmoothing() && kitGain.getTargetValue() == 0.0f;
}

int DrumEngine::renderRun (float* kickLeft, float* kickRight, float* mainLeft, float* mainRight, int numFrames) noexcept
{
    int swapFrame = -1;

    for (int done = 0; done < numFrames; done += maxChunkFrames)
    {
        const auto n = std::min (maxChunkFrames, numFrames - done);
        const auto swapped = renderPiece (kickLeft + done, kickRight + done, mainLeft + done, mainRight + done, n);

        if (swapped >= 0 && swapFrame < 0)
            swapFrame = done + swapped;
    }

    return swapFrame;
}

int DrumEngine::renderPiece (float* kickLeft, float* kickRight, float* mainLeft, float* mainRight, int numFrames) noexcept
{
    // The steps of each frame that do not depend on the voices, as renderFrame takes them, up to
    // the first frame at which a waiting kit clears the voices.
    int voiced = numFrames;

    if (! kitGain.isSmoothing() && kitSwitch.getRefusedCount() == 0)
    {
        // At rest every frame has the same gain, and nothing of the loop below can change.
        std::fill_n (runGains.begin(), numFrames, kitGain.getTargetValue());
        runGainsAreUnit = kitGain.getTargetValue() == 1.0f;
        if (kitSwapDue())
            voiced = 0;
    }
    else
    {
        runGainsAreUnit = false;

        for (int j = 0; j < numFrames; ++j)
        {
            runGains[(size_t) j] = kitGain.getNextValue();

            if (kitSwapDue())
            {
                voiced = j;
                break;
            }

            if (kitSwitch.getRefusedCount() > 0)
                kitSwitch.retryRefused (handoff);
        }
    }

    renderVoices (kickLeft, kickRight, mainLeft, mainRight, voiced);

    if (voiced == numFrames)
        return -1;

    // The rest of the run is silent: the voices are gone, and the switch may have to wait for a
    // free disposal slot, frame by frame.
    int swapFrame = -1;

    for (int j = voiced; j < numFrames; ++j)
    {
        if (j > voiced)
            kitGain.getNextValue();

        if (kitSwapDue())
        {
            clearVoices();

            if (completeKitSwap())
            {
                kitGain.setTargetValue (1.0f);
                swapFrame = j;
            }
        }

        if (kitSwitch.getRefusedCount() > 0)
            kitSwitch.retryRefused (handoff);

        kickLeft[j] = kickRight[j] = mainLeft[j] = mainRight[j] = 0.0f;
    }

    return swapFrame;
}

void DrumEngine::renderVoices (float* kickLeft, float* kickRight, float* mainLeft, float* mainRight, int numFrames) noexcept
{
    std::fill_n (kickLeft, numFrames, 0.0f);
    std::fill_n (kickRight, numFrames, 0.0f);
    std::fill_n (mainLeft, numFrames, 0.0f);
    std::fill_n (mainRight, numFrames, 0.0f);

    const auto count = activeVoiceCount;
    const float* const gains = runGains.data();
    groupSize = groupNext = 0;

    // Voice after voice in slot order: every output sample is summed in the same order as
    // renderFrame sums it, and each term is computed with the same operations, so the result is
    // the same to the bit.
    for (int slot = 0; slot < count; ++slot)
    {
        auto& voice = voices[(size_t) slot];

        if (voice.sample == nullptr)
            continue;

        // Same rate, no pitch, a whole position and no fade: the direct path below, never one
        // that mixesInSteps takes.
        const bool whole = voice.increment == 1.0 && voice.fadeStep == 0.0f && voice.position < 1.0e9
                        && voice.position == std::floor (voice.position);

        if (! whole && mixesInSteps (voice))
        {
            if (groupNext == groupSize)
                chainPositions (slot, numFrames);

            const double* const positions = positionRuns.data() + groupNext++ * (maxChunkFrames + 1);
            const int end = voice.sample->getNumFrames() - 2;

            // The first frame whose position reaches the end; positions only grow, so mostly the
            // last frame of the run tells that none does.
            const auto before = [end] (double p) { return (int) p < end; };
            const auto frames = numFrames == 0 || before (positions[numFrames - 1])
                                  ? numFrames
                                  : (int) (std::partition_point (positions, positions + numFrames, before) - positions);

            mixVoice ({ positions, frames, voice.leftData, voice.rightData, voice.gain, voice.level, voice.panLeft,
                        voice.panRight, gains, voice.isKick ? kickLeft : mainLeft, voice.isKick ? kickRight : mainRight,
                        runGainsAreUnit, voice.sample->getNumFrames() });

            voice.position = positions[frames];

            if (frames < numFrames)
                voice.sample = nullptr;

            continue;
        }

        float* const outLeft = voice.isKick ? kickLeft : mainLeft;
        float* const outRight = voice.isKick ? kickRight : mainRight;
        const float* const leftData = voice.leftData;
        const float* const rightData = voice.rightData;
        const int end = voice.sample->getNumFrames() - 2;
        const double increment = voice.increment;
        const float gain = voice.gain, fadeStep = voice.fadeStep, panLeft = voice.panLeft, panRight = voice.panRight;
        double position = voice.position;
        float level = voice.level;

        if (whole)
        {
            // Position j is exactly position + j and the level stays, so no frame waits for the
            // one before and the loop vectorises.
            const auto first = (int) position;
            const auto frames = level <= 0.0f ? 0 : std::clamp (end - first, 0, numFrames);
            mixWholeVoice ({ frames, leftData + first, rightData + first, gain, level, panLeft, panRight, gains, outLeft, outRight,
                             runGainsAreUnit });

            position += (double) frames;

            if (frames < numFrames)
                voice.sample = nullptr;
        }
        else
        {
            for (int j = 0; j < numFrames; ++j)
            {
                const auto i = (int) position;

                if (i >= end || level <= 0.0f)
                {
                    voice.sample = nullptr;
                    break;
                }

                const auto frac = (float) (position - (double) i);
                addVoiceTerm (outLeft[j], leftData[i], leftData[i + 1], frac, gain, level, gains[j], panLeft);
                addVoiceTerm (outRight[j], rightData[i], rightData[i + 1], frac, gain, level, gains[j], panRight);

                position += increment;
                level -= fadeStep;
            }
        }

        voice.position = position;
        voice.level = level;
    }

    while (activeVoiceCount > 0 && voices[(size_t) activeVoiceCount - 1].sample == nullptr)
        --activeVoiceCount;
}

float DrumEngine::getChokeFadeStep() const noexcept
{
    return 1.0f / (float) (sampleRate * engineConfig::chokeFadeSeconds);
}

void DrumEngine::fadeVoice (DrumVoice& voice) const noexcept
{
    // From the present level: a voice already fading keeps its level and gets the same step.
    voice.fadeStep = getChokeFadeStep();
}

int DrumEngine::findVoiceSlot() const noexcept
{
    for (int slot = 0; slot < engineConfig::maxVoices; ++slot)
        if (! voices[(size_t) slot].isSounding())
            return slot;

    // All busy: steal the quietest; the lowest slot wins a tie.
    int candidate = 0;

    for (int slot = 1; slot < engineConfig::maxVoices; ++slot)
    {
        const auto& c = voices[(size_t) candidate];
        const auto& v = voices[(size_t) slot];

        if (c.gain * c.level > v.gain * v.level)
            candidate = slot;
    }

    return candidate;
}

void DrumEngine::clearVoices() noexcept
{
    voices.fill (DrumVoice {});
    activeVoiceCount = 0;
}

bool DrumEngine::completeKitSwap() noexcept
{
    if (! kitSwitch.complete (currentKit, handoff))
        return false;

    sequenceCounters.fill (0);
    return true;
}
} // namespace rbl
