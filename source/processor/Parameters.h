#pragma once

#include "core/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace rbl
{
// The six host parameters of rbl::params, in the order hosts list them. Only the default of
// "Built-in drums" depends on the edition.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (bool fxEdition);
} // namespace rbl
