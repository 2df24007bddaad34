#include "processor/Parameters.h"

#include "library/KitCatalog.h"

#include <cmath>

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (bool fxEdition)
{
    using namespace juce;

    auto linearRange = [] (float low, float high) { return NormalisableRange<float> (low, high, 0.01f); };

    AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<AudioParameterChoice> (ParameterID { ParamIDs::kit, 1 },
                                                        "Drum Kit",
                                                        KitCatalog::displayNames(),
                                                        KitCatalog::defaultIndex,
                                                        AudioParameterChoiceAttributes().withAutomatable (false)));

    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParamIDs::reverbAmount, 1 },
                                                       "Cave Factor",
                                                       linearRange (0.0f, 10.0f),
                                                       0.0f));

    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParamIDs::highShelfDb, 1 },
                                                       "Gravel Shine",
                                                       linearRange (-5.0f, 5.0f),
                                                       0.0f));

    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParamIDs::autoKickBalance, 1 },
                                                      "Auto Kick Balance",
                                                      false));

    layout.add (std::make_unique<AudioParameterFloat> (ParameterID { ParamIDs::balanceTrimDb, 1 },
                                                       "Balance Trim",
                                                       linearRange (-6.0f, 6.0f),
                                                       0.0f,
                                                       AudioParameterFloatAttributes().withLabel ("dB")));

    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParamIDs::internalDrums, 2 },
                                                      "Built-in drums",
                                                      ! fxEdition));

    return layout;
}

float readParameter (const std::atomic<float>& raw, float low, float high, float fallback) noexcept
{
    const auto value = raw.load();

    if (! std::isfinite (value))
        return fallback;

    return juce::jlimit (low, high, value);
}
