/*
 * Plays the demo groove through the drum engine offline and hands back one stereo buffer. The kit
 * is read and installed before the first frame; the track's events then cut the timeline into
 * runs, and the engine renders each run into a kick pair and a main pair, which are summed at the
 * end.
 */
#include "kitconvert/GrooveLevel.h"

#include "demo/DemoGroove.h"
#include "engine/DrumEngine.h"
#include "engine/EngineConfig.h"
#include "library/KitReader.h"

#include <cmath>
#include <vector>

namespace kitconvert
{
juce::AudioBuffer<float> renderGroove (const juce::File& contentFolder, int kitIndex, double rate)
{
    const auto track = demo::groove (demo::grooveBars);
    const auto lastTick = track.getEndTime();
    const auto frames = (int) std::ceil ((demo::tickSeconds (lastTick) + 2.0) * rate);

    rbl::KitHandoff handoff;
    rbl::DrumEngine engine { handoff };
    engine.prepare (rate);
    engine.installKit (rbl::readKit (contentFolder, kitIndex).release(), true);

    // Played as the plug-in plays: the engine renders each run of frames between two events.
    std::vector<float> kickLeft ((size_t) frames), kickRight ((size_t) frames), mainLeft ((size_t) frames), mainRight ((size_t) frames);
    const auto frameOf = [&track, rate] (int event) {
        return std::llround (demo::tickSeconds (track.getEventPointer (event)->message.getTimeStamp()) * rate);
    };

    int event = 0;
    for (int frame = 0; frame < frames;)
    {
        // Events due at or before this frame sound first, so the next event left lies ahead and
        // every run has at least one frame.
        for (; event < track.getNumEvents() && frameOf (event) <= frame; ++event)
        {
            const auto& message = track.getEventPointer (event)->message;
            if (message.isNoteOn())
                engine.noteOn (message.getNoteNumber(), (float) message.getVelocity() / (float) rbl::engineConfig::velocityScale);
        }

        // With events at frames 0 and 24000, the first run is 0..23999; after the last event one
        // run reaches the end.
        const auto end = event < track.getNumEvents() ? (int) juce::jmin ((long long) frames, frameOf (event)) : frames;
        engine.renderRun (kickLeft.data() + frame, kickRight.data() + frame, mainLeft.data() + frame, mainRight.data() + frame, end - frame);
        frame = end;
    }

    juce::AudioBuffer<float> out (2, frames);
    auto* left = out.getWritePointer (0);
    auto* right = out.getWritePointer (1);

    for (int i = 0; i < frames; ++i)
    {
        left[i] = kickLeft[(size_t) i] + mainLeft[(size_t) i];
        right[i] = kickRight[(size_t) i] + mainRight[(size_t) i];
    }

    return out;
}
} // namespace kitconvert
