// rumblet: the command-line side of the plug-ins. Renders through a built bundle as a DAW's export
// does, shows what a host sees of a bundle, writes the demo material and meters every kit.
#include "Verbs.h"

int main (int argc, char* argv[])
{
    return rumblet::runCommandLine ({ rumblet::renderVerb(), rumblet::inspectVerb(), rumblet::demoVerb(), rumblet::levelsVerb() },
                                    argc, argv);
}
