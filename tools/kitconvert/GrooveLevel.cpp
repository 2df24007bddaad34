#include "GrooveLevel.h"

#include "DemoGroove.h"
#include "engine/DrumEngine.h"
#include "library/KitReader.h"

#include <cmath>

namespace kitconvert
{
juce::AudioBuffer<float> renderGroove (const juce::File& contentFolder, int kitIndex, double rate)
{
    const auto track = demo::groove (demo::grooveBars);
    const auto lastTick = track.getEndTime();
    const auto frames = (int) std::ceil ((demo::tickSeconds (lastTick) + 2.0) * rate);

    rbl::KitHandoff handoff;
    DrumEngine engine { handoff };
    engine.prepare (rate);
    engine.installKit (rbl::readKit (contentFolder, kitIndex).release(), true);

    juce::AudioBuffer<float> out (2, frames);
    out.clear();
    auto* left = out.getWritePointer (0);
    auto* right = out.getWritePointer (1);

    int event = 0;
    for (int frame = 0; frame < frames; ++frame)
    {
        for (; event < track.getNumEvents(); ++event)
        {
            const auto& message = track.getEventPointer (event)->message;
            if (std::llround (demo::tickSeconds (message.getTimeStamp()) * rate) > frame)
                break;
            if (message.isNoteOn())
                engine.noteOn (message.getNoteNumber(), (float) message.getVelocity() / 127.0f);
        }

        float kickLeft = 0.0f, kickRight = 0.0f, mainLeft = 0.0f, mainRight = 0.0f;
        engine.renderFrame (kickLeft, kickRight, mainLeft, mainRight);
        left[frame] = kickLeft + mainLeft;
        right[frame] = kickRight + mainRight;
    }
    return out;
}
} // namespace kitconvert
