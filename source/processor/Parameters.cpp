/*
 * Turns the constant descriptions in rbl::params into the JUCE parameters the host sees, with ids,
 * names and ranges taken from that table and the kit names from KitCatalog. Small helpers convert
 * table entries to JUCE types, and createParameterLayout adds the parameters one by one to a
 * layout it hands to the caller.
 */
#include "processor/Parameters.h"

#include "core/StrictJson.h"
#include "library/KitCatalog.h"

namespace rbl
{
namespace
{
juce::NormalisableRange<float> rangeOf (const rbl::params::Continuous& p)
{
    return { p.low, p.high, p.step };
}

// Saved state is matched by the id text, so changing an id in the table loses that value in
// existing projects.
juce::ParameterID idOf (const char* id, int version)
{
    return { id, version };
}

// Text typed into a host's field or the trim box reads as the framework reads it, except that an
// exponent too long for the framework's int saturates instead of wrapping.
juce::AudioParameterFloatAttributes floatAttributes()
{
    // Parsing does not limit the number: the parameter's range clamps it afterwards, so a huge
    // typed value ends at the top of the range.
    return juce::AudioParameterFloatAttributes().withValueFromStringFunction (
        [] (const juce::String& text) { return (float) rbl::readNumberPrefix (text); });
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (bool fxEdition)
{
    using namespace juce;
    namespace p = rbl::params;

    AudioProcessorValueTreeState::ParameterLayout layout;

    // The value is an index into displayNames, so reordering the names would make saved projects
    // select another kit.
    layout.add (std::make_unique<AudioParameterChoice> (idOf (p::kit.id, p::kit.version),
                                                        p::kit.name,
                                                        KitCatalog::displayNames(),
                                                        KitCatalog::defaultIndex,
                                                        AudioParameterChoiceAttributes().withAutomatable (false)));

    for (const auto* knob : { &p::reverbAmount, &p::highShelfDb })
        layout.add (std::make_unique<AudioParameterFloat> (idOf (knob->id, knob->version), knob->name, rangeOf (*knob), knob->defaultValue,
                                                           floatAttributes()));

    layout.add (std::make_unique<AudioParameterBool> (idOf (p::autoKickBalance.id, p::autoKickBalance.version),
                                                      p::autoKickBalance.name,
                                                      false));

    layout.add (std::make_unique<AudioParameterFloat> (idOf (p::balanceTrimDb.id, p::balanceTrimDb.version),
                                                       p::balanceTrimDb.name,
                                                       rangeOf (p::balanceTrimDb),
                                                       p::balanceTrimDb.defaultValue,
                                                       floatAttributes().withLabel (p::balanceTrimDb.label)));

    // Must agree with the start values in KickBalanceCoordinator's constructor, also ! fx: a
    // different default would look like a drum-source change in the first block and invalidate the
    // measurement.
    layout.add (std::make_unique<AudioParameterBool> (idOf (p::internalDrums.id, p::internalDrums.version),
                                                      p::internalDrums.name,
                                                      ! fxEdition));

    return layout;
}
} // namespace rbl
