#pragma once

// Included first by every JUCE source of the shared GUI library (JUCE_APP_CONFIG_HEADER).
#include "AccessibleName.h"

#define JucePlugin_Name ::rbl::accessibleProductName()
