#include "platform/AccessibleName.h"
#include "processor/RumbletProcessor.h"

#ifndef RUMBLET_FX_EDITION
 #error "RUMBLET_FX_EDITION must be set by the build: 0 for Rumblet, 1 for Rumblet FX"
#endif

// The module's creation hook: the only place where the build decides the edition.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    rbl::setAccessibleProductName (JucePlugin_Name);
    return new RumbletProcessor (RUMBLET_FX_EDITION != 0);
}
