// The module's creation hook: the only place where the build decides the edition. It is compiled
// once per edition, so it includes as little as it can.
#include "platform/AccessibleName.h"

#include <juce_core/juce_core.h>

#ifndef RUMBLET_FX_EDITION
 #error "RUMBLET_FX_EDITION must be set by the build: 0 for Rumblet, 1 for Rumblet FX"
#endif

namespace juce
{
class AudioProcessor;
}

namespace rbl
{
// Defined with the processor (RumbletProcessor.cpp).
juce::AudioProcessor* createRumbletProcessor (bool fxEdition);
} // namespace rbl

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    rbl::setAccessibleProductName (JucePlugin_Name);
    return rbl::createRumbletProcessor (RUMBLET_FX_EDITION != 0);
}
