#pragma once

#include "rumblet/CommandLine.h"

// The verbs of the rumblet program, one file each.
namespace rumblet
{
Verb renderVerb();
Verb inspectVerb();
Verb demoVerb();
Verb levelsVerb();
Verb kitsVerb();
} // namespace rumblet
