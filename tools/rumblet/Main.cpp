// rumblet: the command-line side of the plug-ins. Renders through a built bundle as a DAW's export
// does, shows what a host sees of a bundle, writes the demo material, meters every kit and plays
// every kit as a drummer would.
#include "rumblet/Verbs.h"

int main (int argc, char* argv[])
{
    return rumblet::runCommandLine ({ rumblet::renderVerb(), rumblet::inspectVerb(), rumblet::demoVerb(), rumblet::levelsVerb(), rumblet::kitsVerb() },
                                    argc, argv);
}
