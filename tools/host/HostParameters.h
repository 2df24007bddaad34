#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace rblhost
{
// The VST3 parameter ID the plug-in framework derives from a parameter's string ID.
inline juce::String vst3ParameterIdFor (const juce::String& parameterId)
{
    return juce::String ((juce::uint32) parameterId.hashCode() & 0x7fffffffu);
}

// A hosted parameter by the plug-in's own string ID ("reverbAmount"), or null.
inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId)
{
    const auto vstId = vst3ParameterIdFor (parameterId);

    for (auto* parameter : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == vstId)
                return parameter;

    return nullptr;
}

// The normalised value of text as a user would type it: a number in the parameter's own units
// ("2.5", "-3"), a choice index or name, or on/off. False when the text fits nothing.
inline bool normalisedValueOf (const juce::AudioProcessorParameter& parameter, const juce::String& text, float& normalised)
{
    const auto trimmed = text.trim();

    if (parameter.isDiscrete() && parameter.getNumSteps() > 1 && trimmed.containsOnly ("0123456789"))
        normalised = (float) trimmed.getIntValue() / (float) (parameter.getNumSteps() - 1);
    else
        normalised = parameter.getValueForText (trimmed);

    return std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f;
}

// Sets a hosted parameter from text as normalisedValueOf reads it. False when the text fits nothing.
inline bool setParameterFromText (juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    float normalised = 0.0f;
    if (! normalisedValueOf (parameter, text, normalised))
        return false;

    parameter.setValueNotifyingHost (normalised);
    return true;
}
} // namespace rblhost
