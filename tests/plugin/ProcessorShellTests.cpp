/*
 * Pins down what a host sees of the processor before any audio runs: the bus layouts it accepts,
 * its identity and its parameters, in both editions. The edition is chosen by the constructor's
 * flag alone, so the tests build a fresh processor for each value and expect different buses,
 * names and defaults. The layouts run as a parameterised suite fed from one table, with a separate
 * test for each row. The last test covers the function that reads a raw parameter value and needs
 * no processor.
 */
#include "processor/RumbletProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using juce::AudioChannelSet;
using Layout = juce::AudioProcessor::BusesLayout;

// The sets are added in bus order. An empty list means no bus at all, which is not the same as a
// disabled set: that is a bus which exists but has no channels.
Layout makeLayout (std::initializer_list<AudioChannelSet> inputs, std::initializer_list<AudioChannelSet> outputs)
{
    Layout layout;
    for (const auto& set : inputs)
        layout.inputBuses.add (set);
    for (const auto& set : outputs)
        layout.outputBuses.add (set);
    return layout;
}

struct LayoutCase
{
    // Serves as the failure text and, after conversion, as the name of the generated test, so it
    // must be unique in the table.
    const char* name;
    bool fxEdition;
    Layout layout;
    bool accepted;
};

class BusLayouts : public ::testing::TestWithParam<LayoutCase>
{};

TEST_P (BusLayouts, AcceptsOnlyTheDocumentedLayouts)
{
    const auto& c = GetParam();
    rbl::RumbletProcessor processor (c.fxEdition);
    // JUCE's public check compares the number of buses with the processor's own before it asks
    // about the channel sets, so rows with a bus too many or too few are refused on the count.
    EXPECT_EQ (processor.checkBusesLayoutSupported (c.layout), c.accepted) << c.name;
}

const auto mono = AudioChannelSet::mono();
const auto stereo = AudioChannelSet::stereo();
const auto disabled = AudioChannelSet::disabled();
const auto surround = AudioChannelSet::create5point1();
// A channel count that is neither mono nor stereo, without any speaker positions.
const auto threeChannels = AudioChannelSet::discreteChannels (3);

// In both editions the output must be stereo, and the sidechain may be mono, stereo or disabled.
// The FX edition also needs its drum input, mono or stereo: a disabled one is refused, although a
// disabled sidechain is not. Each refused row breaks one rule and keeps the others, so a failure
// points at that rule.
INSTANTIATE_TEST_SUITE_P (
    BothEditions, BusLayouts,
    ::testing::Values (
        LayoutCase { "instrument default", false, makeLayout ({ stereo }, { stereo }), true },
        LayoutCase { "instrument mono sidechain", false, makeLayout ({ mono }, { stereo }), true },
        LayoutCase { "instrument disabled sidechain", false, makeLayout ({ disabled }, { stereo }), true },
        LayoutCase { "instrument 3-channel sidechain", false, makeLayout ({ threeChannels }, { stereo }), false },
        LayoutCase { "instrument mono output", false, makeLayout ({ stereo }, { mono }), false },
        LayoutCase { "instrument surround output", false, makeLayout ({ stereo }, { surround }), false },
        LayoutCase { "instrument no input bus", false, makeLayout ({}, { stereo }), false },
        LayoutCase { "instrument two input buses", false, makeLayout ({ stereo, stereo }, { stereo }), false },
        LayoutCase { "instrument two output buses", false, makeLayout ({ stereo }, { stereo, stereo }), false },
        LayoutCase { "fx default", true, makeLayout ({ stereo, stereo }, { stereo }), true },
        LayoutCase { "fx mono drum input", true, makeLayout ({ mono, stereo }, { stereo }), true },
        LayoutCase { "fx mono sidechain", true, makeLayout ({ stereo, mono }, { stereo }), true },
        LayoutCase { "fx disabled sidechain", true, makeLayout ({ stereo, disabled }, { stereo }), true },
        LayoutCase { "fx disabled drum input", true, makeLayout ({ disabled, stereo }, { stereo }), false },
        LayoutCase { "fx 3-channel sidechain", true, makeLayout ({ stereo, threeChannels }, { stereo }), false },
        LayoutCase { "fx surround drum input", true, makeLayout ({ surround, stereo }, { stereo }), false },
        LayoutCase { "fx mono output", true, makeLayout ({ stereo, stereo }, { mono }), false },
        LayoutCase { "fx surround output", true, makeLayout ({ stereo, stereo }, { surround }), false },
        LayoutCase { "fx one input bus", true, makeLayout ({ stereo }, { stereo }), false },
        LayoutCase { "fx three input buses", true, makeLayout ({ stereo, stereo, stereo }, { stereo }), false }),
    [] (const auto& info) {
        // GoogleTest takes only letters, digits and underscores in names, so "fx 3-channel
        // sidechain" becomes fx_3_channel_sidechain. Names that differ only by a space and a dash
        // would collide.
        return juce::String (info.param.name).replaceCharacters (" -", "__").toStdString();
    });

TEST (ProcessorIdentity, FollowsTheEditionFlag)
{
    for (const bool fx : { false, true })
    {
        rbl::RumbletProcessor processor (fx);
        EXPECT_EQ (processor.getName(), fx ? "Rumblet FX" : "Rumblet");
        EXPECT_EQ (processor.getTailLengthSeconds(), 4.0);
        EXPECT_TRUE (processor.acceptsMidi());
        EXPECT_FALSE (processor.producesMidi());
        EXPECT_FALSE (processor.isMidiEffect());
        EXPECT_FALSE (processor.supportsMPE());
        EXPECT_TRUE (processor.hasEditor());
        EXPECT_EQ (processor.getNumPrograms(), 1);
        EXPECT_EQ (processor.getCurrentProgram(), 0);
        EXPECT_EQ (processor.getProgramName (0), "Default");
        // There is a single program, yet an index outside the range must still give its name.
        EXPECT_EQ (processor.getProgramName (7), "Default");
        EXPECT_EQ (processor.getPluginHasMainInput(), fx);
        // The processor itself has to be the extension object. The cast makes the comparison use
        // the address of that base part, which need not be the address of the whole object.
        EXPECT_EQ (processor.getVST3ClientExtensions(), static_cast<juce::VST3ClientExtensions*> (&processor));
        EXPECT_EQ (processor.getLatencySamples(), 0);
        EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

        EXPECT_EQ (processor.getBusCount (true), fx ? 2 : 1);
        EXPECT_EQ (processor.getBusCount (false), 1);
        if (fx)
            EXPECT_EQ (processor.getBus (true, 0)->getName(), "Drum Input");
        // The drum input takes index 0 in the FX edition and pushes the sidechain to 1; in the
        // instrument the sidechain is the only input, at 0.
        EXPECT_EQ (processor.getBus (true, fx ? 1 : 0)->getName(), "Bass Sidechain");
        EXPECT_EQ (processor.getBus (false, 0)->getName(), "Stereo Out");
        EXPECT_TRUE (processor.getBus (true, fx ? 1 : 0)->isEnabled());
    }
}

TEST (Parameters, LayoutAndDefaultsPerEdition)
{
    struct Expected
    {
        const char* id;
        const char* name;
        int version;
        // The two defaults differ only for the built-in drums, which start on in the instrument
        // and off in the FX edition.
        float low, high, defaultInstrument, defaultFx;
        const char* label;
        bool automatable;
    };

    // The rows follow the order in which the processor lists its parameters, since the loop below
    // matches them by index. Inserting or moving a parameter therefore fails here even if its own
    // properties are right.
    const Expected expected[] = {
        { "kit", "Drum Kit", 1, 0.0f, 3.0f, 0.0f, 0.0f, "", false },
        { "reverbAmount", "Cave Factor", 1, 0.0f, 10.0f, 0.0f, 0.0f, "", true },
        { "highShelfDb", "Gravel Shine", 1, -5.0f, 5.0f, 0.0f, 0.0f, "", true },
        { "autoKickBalance", "Auto Kick Balance", 1, 0.0f, 1.0f, 0.0f, 0.0f, "", true },
        { "balanceTrimDb", "Balance Trim", 1, -6.0f, 6.0f, 0.0f, 0.0f, "dB", true },
        { "internalDrums", "Built-in drums", 2, 0.0f, 1.0f, 1.0f, 0.0f, "", true },
    };

    for (const bool fx : { false, true })
    {
        rbl::RumbletProcessor processor (fx);
        auto& tree = processor.getParameterTree();
        const auto& parameters = processor.getParameters();
        // Ends the test on a wrong count, before the loop indexes six entries.
        ASSERT_EQ (parameters.size(), 6);

        for (int i = 0; i < 6; ++i)
        {
            const auto& e = expected[i];
            auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
            ASSERT_NE (parameter, nullptr);
            SCOPED_TRACE (e.id);

            EXPECT_EQ (parameter->getParameterID(), e.id);
            EXPECT_EQ (parameter->getVersionHint(), e.version);
            EXPECT_EQ (parameter->getName (64), e.name);
            EXPECT_EQ (parameter->getLabel(), e.label);
            EXPECT_EQ (parameter->isAutomatable(), e.automatable);
            EXPECT_FALSE (parameter->isMetaParameter());
            EXPECT_FALSE (parameter->isOrientationInverted());

            const auto& range = parameter->getNormalisableRange();
            EXPECT_EQ (range.start, e.low);
            EXPECT_EQ (range.end, e.high);
            // A skew of 1 keeps the mapping linear, so half of the Cave Factor range is 5.
            EXPECT_EQ (range.skew, 1.0f);
            EXPECT_FALSE (range.symmetricSkew);

            const auto expectedDefault = fx ? e.defaultFx : e.defaultInstrument;
            // The raw value is in the parameter's own units, not scaled to 0 to 1: the trim's
            // default reads 0 here, although it sits at 0.5 of its range.
            EXPECT_FLOAT_EQ (tree.getRawParameterValue (e.id)->load(), expectedDefault);
        }

        // Floats snap to 0.01 and show two decimals; the kit shows its catalog name.
        auto* caveFactor = tree.getParameter ("reverbAmount");
        EXPECT_EQ (caveFactor->getNormalisableRange().interval, 0.01f);
        EXPECT_EQ (caveFactor->getText (caveFactor->convertTo0to1 (2.5f), 64), "2.50");
        // Going to the 0 to 1 scale and back has to land on the 0.01 grid, so 2.504 returns as
        // 2.5.
        EXPECT_FLOAT_EQ (caveFactor->convertFrom0to1 (caveFactor->convertTo0to1 (2.504f)), 2.5f);

        auto* trim = tree.getParameter ("balanceTrimDb");
        EXPECT_EQ (trim->getText (trim->convertTo0to1 (-1.5f), 64), "-1.50");

        // Typed text reads as the framework reads it; an exponent too long for the framework's
        // int gives the number it is instead of a wrapped one.
        for (auto* parameter : { caveFactor, trim, tree.getParameter ("highShelfDb") })
        {
            // The leading space and the unit are ignored, and the result is on the 0 to 1 scale:
            // 2.5 is 0.25 for Cave Factor but 0.75 for Gravel Shine, whose range starts at -5.
            EXPECT_EQ (parameter->getValueForText (" 2.5 dB"), parameter->convertTo0to1 (2.5f));
            // The exponent is one more than the largest 32-bit int. The number is far beyond any
            // range, so it must end at the top, and its negative at the bottom.
            EXPECT_EQ (parameter->getValueForText ("1e2147483648"), 1.0f);
            EXPECT_EQ (parameter->getValueForText ("-1e2147483648"), 0.0f);
        }

        auto* kit = tree.getParameter ("kit");
        const char* kitNames[] = { "Live Studio", "Live Soft Beater", "Live Vintage", "Live Raw" };
        for (int k = 0; k < 4; ++k)
        {
            // Four kits span three steps, so kit 2 sits at two thirds; dividing by four would
            // never reach the last one.
            EXPECT_FLOAT_EQ (kit->convertTo0to1 ((float) k), (float) k / 3.0f);
            EXPECT_EQ (kit->getText ((float) k / 3.0f, 64), kitNames[k]);
        }
    }
}

// The order of the two rules matters: a value that is not finite gives the fallback, and only
// finite values are limited to the range. Limiting first would turn an infinite trim into 6 dB
// instead of 0.
TEST (Parameters, ReadParameterFallsBackAndLimits)
{
    struct Case
    {
        float raw, low, high, fallback, expected;
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Minus infinity for Gravel Shine expects 0, not the lower limit of -5. The value 2.75 comes
    // back as it is, so nothing is rounded to a whole kit here. In the last row the fallback of
    // 0.5 equals neither limit, which proves that it is the fallback being returned.
    const Case cases[] = {
        { nan, 0.0f, 3.0f, 0.0f, 0.0f },   // kit
        { nan, 0.0f, 10.0f, 0.0f, 0.0f },  // Cave Factor
        { -inf, -5.0f, 5.0f, 0.0f, 0.0f }, // Gravel Shine
        { inf, -6.0f, 6.0f, 0.0f, 0.0f },  // trim
        { nan, 0.0f, 1.0f, 0.0f, 0.0f },   // built-in drums off
        { 12.0f, 0.0f, 10.0f, 0.0f, 10.0f },
        { -1.0f, 0.0f, 10.0f, 0.0f, 0.0f },
        { 2.75f, 0.0f, 3.0f, 0.0f, 2.75f },
        { nan, 0.0f, 1.0f, 0.5f, 0.5f },
    };

    for (const auto& c : cases)
    {
        // The function reads from an atomic, the form in which the parameter tree hands out raw
        // values, so a local one can stand in for a parameter.
        std::atomic<float> raw { c.raw };
        EXPECT_EQ (rbl::readParameter (raw, c.low, c.high, c.fallback), c.expected) << "raw " << c.raw;
    }
}
} // namespace
