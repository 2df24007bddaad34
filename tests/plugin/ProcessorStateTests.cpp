/*
 * Checks what a RumbletProcessor writes into its saved state and what it takes back from one. XML
 * text comes from makeState or a literal, is wrapped into a binary block, and goes into a
 * ProcessorRig through setStateInformation. The outcome is then read twice: from the live
 * parameters with plainValue, and from a new save with savedXml. Timing matters for the learned
 * measurement: it is saved as soon as it is restored, but the analyser takes it only once its kit
 * sounds, so tests differ in whether they run audio blocks before looking.
 */
#include "support/HostileInputs.h"
#include "support/ProcessorTestRig.h"

#include "dsp/KickBalanceAnalyzer.h"
#include "core/StrictXml.h"
#include "library/KitCatalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>

using namespace rbltest;

namespace
{
// Uses the framework's own wrapper, so the header is correct and only the XML decides the outcome.
// Text that does not parse records a failure and gives an empty block; EXPECT is needed here
// because ASSERT cannot be used in a function that returns a value.
juce::MemoryBlock stateBlock (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML (xmlText);
    EXPECT_NE (xml, nullptr) << xmlText;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Reads with JUCE's plain reader rather than the plug-in's, so a test sees what was written
// without the plug-in's own limits. The result is null when the block cannot be read as XML; the
// caller owns it.
std::unique_ptr<juce::XmlElement> savedXml (rbl::RumbletProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Gives the stored text, not a number, so callers can compare by value where "1" and "1.0" mean
// the same. With repeated ids the first child wins.
juce::String paramValue (const juce::XmlElement& xml, const char* id)
{
    for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child->getStringAttribute ("value");
    return "<missing>";
}

// The raw value is in the parameter's own units, such as dB or a kit index, not the normalised 0
// to 1 that hosts use. The id must exist, because the returned pointer is used unchecked.
float plainValue (rbl::RumbletProcessor& processor, const char* id)
{
    return processor.getParameterTree().getRawParameterValue (id)->load();
}

// GoogleTest builds a new fixture for each test, so the kits are written afresh before every test
// body starts.
class SavedState : public ::testing::Test
{
protected:
    SavedState() { writePlayingKits (library); }
    TestLibrary library;
};

TEST_F (SavedState, FreshInstancesSaveTheirDefaults)
{
    struct Expected
    {
        bool fx;
        const char* contentVersion;
        const char* externalSource;
        const char* internalDrums;
    };

    // The two editions mirror each other: the instrument plays its own drums (external 0, internal
    // 1), the effect listens to its input (external 1, internal 0). Their content versions differ
    // too, which is why a measurement from one is not simply valid in the other.
    const Expected editions[] = {
        { false, "0.3.0-beta.3-loudness.1", "0", "1" },
        { true, "0.1.0-beta.1", "1", "0" },
    };

    for (const auto& e : editions)
    {
        ProcessorRig rig (library, e.fx);
        juce::MemoryBlock block;
        rig.processor->getStateInformation (block);

        // The framework's wrapping: magic, length, single-line XML, a terminating zero.
        ASSERT_GT (block.getSize(), 9u);
        const auto* bytes = static_cast<const juce::uint8*> (block.getData());
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
        // The length field counts the text alone, without the 8 header bytes and the closing zero:
        // a block of 509 bytes must state 500.
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
        EXPECT_EQ (bytes[block.getSize() - 1], 0);
        const auto text = juce::String::fromUTF8 ((const char*) bytes + 8, (int) block.getSize() - 9);
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
        EXPECT_FALSE (text.containsChar ('\n'));

        auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "RBL_STATE");

        // StringArray compares element by element, so this fixes the order in which the attributes
        // are written as well as their names.
        const juce::StringArray expectedAttributes { "kitId", "contentVersion", "effectsVersion", "externalSource",
                                                     "externalAnalysisVersion", "learnedDb", "learnedValid", "needsRelearn" };
        juce::StringArray attributes;
        for (int i = 0; i < xml->getNumAttributes(); ++i)
            attributes.add (xml->getAttributeName (i));
        EXPECT_EQ (attributes, expectedAttributes);

        EXPECT_EQ (xml->getStringAttribute ("kitId"), "live.studio");
        EXPECT_EQ (xml->getStringAttribute ("contentVersion"), e.contentVersion);
        EXPECT_EQ (xml->getStringAttribute ("effectsVersion"), "2");
        EXPECT_EQ (xml->getStringAttribute ("externalSource"), e.externalSource);
        EXPECT_EQ (xml->getStringAttribute ("externalAnalysisVersion"), "2");
        // Compared as a number, so the way a zero is printed is free. The flags below are compared
        // as text and must be exactly "0".
        EXPECT_EQ (xml->getDoubleAttribute ("learnedDb"), 0.0);
        EXPECT_EQ (xml->getStringAttribute ("learnedValid"), "0");
        EXPECT_EQ (xml->getStringAttribute ("needsRelearn"), "0");

        EXPECT_EQ (xml->getNumChildElements(), 6);
        EXPECT_EQ (paramValue (*xml, "internalDrums").getFloatValue(), juce::String (e.internalDrums).getFloatValue());
        EXPECT_EQ (paramValue (*xml, "kit").getFloatValue(), 0.0f);
    }
}

// One saved block per compatibility rule, restored into a fresh instance and saved again before
// any audio block runs (so the restored measurement is what gets written).
struct RestoreCase
{
    // Also becomes the test's name through the generator at the end of the table, so it may hold
    // only letters, digits and underscores and must be unique.
    const char* name;
    bool fxRestores;
    // In both maps the value "<missing>" leaves the entry out of the XML altogether, which is
    // different from writing an empty value.
    std::map<juce::String, juce::String> attributes; // overrides of a valid instrument state
    std::map<juce::String, juce::String> params;     // overrides of PARAM values
    int expectedKit;
    bool expectedValid;
    bool expectedNeeds;
    // The highShelfDb value after the restore. The state holds 4.0 unless a case overrides it, so
    // 2.0 means that the migration halved it.
    float expectedGravel;
};

class RestoreRules : public SavedState, public ::testing::WithParamInterface<RestoreCase>
{};

// Starts from a state the instrument accepts in full and lays the case's overrides on top, so each
// case shows only what it changes. Values go into the XML without escaping, so they must not
// contain quotes, ampersands or angle brackets, apart from the "<missing>" mark.
juce::String makeState (const RestoreCase& c)
{
    std::map<juce::String, juce::String> attributes {
        // clang-format off
        { "kitId", "live.virtuosity" }, { "contentVersion", "0.3.0-beta.3-loudness.1" }, { "effectsVersion", "2" },
        { "externalSource", "0" }, { "externalAnalysisVersion", "2" }, { "learnedDb", "-2.5" },
        { "learnedValid", "1" }, { "needsRelearn", "0" }
        // clang-format on
    };
    // The kit parameter agrees with the default kitId: live.virtuosity is kit 1. A case that tests
    // the identity changes one or both of them.
    std::map<juce::String, juce::String> params {
        { "kit", "1" }, { "reverbAmount", "3.5" }, { "highShelfDb", "4.0" }, { "autoKickBalance", "1" }, { "balanceTrimDb", "0.0" }, { "internalDrums", "1" }
    };

    // Assignment through the index replaces a default or adds a new key, so a case can also write
    // an entry that the defaults do not have.
    for (const auto& [key, value] : c.attributes)
        attributes[key] = value;
    for (const auto& [key, value] : c.params)
        params[key] = value;

    juce::String xml = "<RBL_STATE";
    for (const auto& [key, value] : attributes)
        if (value != "<missing>")
            xml << " " << key << "=\"" << value << "\"";
    xml << ">";
    for (const auto& [key, value] : params)
        if (value != "<missing>")
            xml << "<PARAM id=\"" << key << "\" value=\"" << value << "\"/>";
    return xml + "</RBL_STATE>";
}

// Restores one table row into an unprepared instance, then reads the parameters and a new save. No
// audio block runs in between, so the saved flags are the direct result of the restore rules.
TEST_P (RestoreRules, DecideKitMeasurementAndMigration)
{
    const auto& c = GetParam();
    ProcessorRig rig (library, c.fxRestores);
    setParameter (*rig.processor, rbl::params::balanceTrimDb.id, 1.25f); // kept when missing from the state

    const auto block = stateBlock (makeState (c));
    rig.processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ ((int) plainValue (*rig.processor, rbl::params::kit.id), c.expectedKit);
    EXPECT_FLOAT_EQ (plainValue (*rig.processor, rbl::params::highShelfDb.id), c.expectedGravel);
    // Holds for every row: refusing the measurement or the kit identity does not throw away the
    // other parameters of the state.
    EXPECT_FLOAT_EQ (plainValue (*rig.processor, rbl::params::reverbAmount.id), 3.5f);

    auto xml = savedXml (*rig.processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getBoolAttribute ("learnedValid"), c.expectedValid);
    EXPECT_EQ (xml->getBoolAttribute ("needsRelearn"), c.expectedNeeds);
    // A refused measurement is written as 0, not as the old number with its flag cleared, so -2.5
    // must appear only together with learnedValid.
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("learnedDb"), c.expectedValid ? -2.5 : 0.0);
    // The identity is written from the kit actually chosen. After "live.nowhere" the kit is 0, so
    // the save names kit 0 and not the unknown text.
    EXPECT_EQ (xml->getStringAttribute ("kitId"), rbl::KitCatalog::identity (c.expectedKit));
}

// Reading the rows: a known kitId beats the kit parameter ("live.unruly" with kit 0 gives 3),
// while an unknown, differently cased or absent one gives kit 0 and asks for a relearn. An
// effectsVersion that is absent or 1 halves 4.0 to 2.0. The measurement survives only where
// content version, external flag and analysis version suit the restoring edition, which is why the
// same external state is refused by the instrument and kept by the effect.
INSTANTIATE_TEST_SUITE_P (
    Rules, RestoreRules,
    ::testing::Values (
        RestoreCase { "valid_instrument_state", false, {}, {}, 1, true, false, 4.0f },
        RestoreCase { "same_state_in_fx", true, {}, {}, 1, true, false, 4.0f },
        RestoreCase { "identity_overrides_kit_param", false, { { "kitId", "live.unruly" } }, { { "kit", "0" } }, 3, true, false, 4.0f },
        RestoreCase { "unknown_identity", false, { { "kitId", "live.nowhere" } }, {}, 0, false, true, 4.0f },
        RestoreCase { "identity_in_another_case", false, { { "kitId", "Live.studio" } }, { { "kit", "0" } }, 0, false, true, 4.0f },
        RestoreCase { "identity_missing", false, { { "kitId", "<missing>" } }, { { "kit", "0" } }, 0, false, true, 4.0f },
        RestoreCase { "effects_version_missing_halves_gravel", false, { { "effectsVersion", "<missing>" } }, {}, 1, true, false, 2.0f },
        RestoreCase { "effects_version_1_halves_gravel", false, { { "effectsVersion", "1" } }, {}, 1, true, false, 2.0f },
        RestoreCase { "older_content_version", false, { { "contentVersion", "0.2.0" } }, {}, 1, false, true, 4.0f },
        RestoreCase { "external_flag_differs", false, { { "externalSource", "1" } }, {}, 1, false, true, 4.0f },
        // clang-format off
        RestoreCase { "external_measurement_in_instrument", false,
                      { { "externalSource", "1" }, { "contentVersion", "0.1.0-beta.1" } }, { { "internalDrums", "0" } }, 1, false, true, 4.0f },
        RestoreCase { "external_measurement_in_fx", true,
                      { { "externalSource", "1" }, { "contentVersion", "0.1.0-beta.1" } }, { { "internalDrums", "0" } }, 1, true, false, 4.0f },
        RestoreCase { "external_analysis_version_1", true,
                      { { "externalSource", "1" }, { "contentVersion", "0.1.0-beta.1" }, { "externalAnalysisVersion", "1" } },
                      { { "internalDrums", "0" } }, 1, false, true, 4.0f },
        RestoreCase { "not_valid_but_compatible_keeps_needs", false, { { "learnedValid", "0" }, { "needsRelearn", "1" } }, {}, 1, false, true, 4.0f },
        RestoreCase { "not_valid_without_needs", false, { { "learnedValid", "0" } }, {}, 1, false, false, 4.0f },
        RestoreCase { "missing_parameter_keeps_value", false, {}, { { "balanceTrimDb", "<missing>" } }, 1, true, false, 4.0f }),
    // clang-format on
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (SavedState, MissingParameterKeepsItsPresentValue)
{
    ProcessorRig rig (library, false);
    setParameter (*rig.processor, rbl::params::balanceTrimDb.id, 1.25f);
    // Both parameters are left out: one had been changed by hand and must stay at 1.25, the other
    // was never touched and must stay at the instrument's default of 1.
    RestoreCase c { "x", false, {}, { { "balanceTrimDb", "<missing>" }, { "internalDrums", "<missing>" } }, 1, true, false, 4.0f };
    const auto block = stateBlock (makeState (c));
    rig.processor->setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (plainValue (*rig.processor, rbl::params::balanceTrimDb.id), 1.25f);
    EXPECT_FLOAT_EQ (plainValue (*rig.processor, rbl::params::internalDrums.id), 1.0f);
}

TEST_F (SavedState, MalformedBlocksChangeNothing)
{
    // A good block that would select kit 2 and set reverbAmount to 3.5. The damaged copies below
    // come from it, so a restore that got even part of the way would show in the comparison.
    auto valid = stateBlock (makeState ({ "x", false, {}, { { "kit", "2" } }, 2, true, false, 4.0f }));

    // Returns a copy with a forged length, leaving the shared block as it was. The four bytes go
    // in lowest first, so 0x01020304 is stored as 04 03 02 01.
    auto withLength = [&valid] (juce::uint32 length) {
        auto block = valid;
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        juce::ByteOrder::littleEndianInt (bytes);
        bytes[4] = (juce::uint8) (length & 0xff);
        bytes[5] = (juce::uint8) ((length >> 8) & 0xff);
        bytes[6] = (juce::uint8) ((length >> 16) & 0xff);
        bytes[7] = (juce::uint8) ((length >> 24) & 0xff);
        return block;
    };

    auto badMagic = valid;
    static_cast<juce::uint8*> (badMagic.getData())[0] ^= 0xff;

    // The header alone: its length field still promises text, but not one byte of it follows.
    juce::MemoryBlock eightBytes (valid.getData(), 8);

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "eight bytes", eightBytes },
        { "length zero", withLength (0) },
        { "bad magic", badMagic },
        { "unparsable xml", stateBlock ("<RBL_STATE><PARAM id=\"kit\" value=\"3\"/></RBL_STATE>") },
        { "other root", stateBlock ("<OTHER kitId=\"live.unruly\"><PARAM id=\"kit\" value=\"3\"/></OTHER>") },
    };

    // An unparsable document: cut the XML text in the middle.
    auto cut = valid;
    // The header stays correct and only the document is spoiled. Text starts at byte 8, so with a
    // length of 400 the two signs land on bytes 208 and 209; XML allows no raw "<" inside a tag or
    // a quoted value.
    auto* cutBytes = static_cast<char*> (cut.getData());
    const auto length = juce::ByteOrder::littleEndianInt (cutBytes + 4);
    cutBytes[8 + length / 2] = '<';
    cutBytes[8 + length / 2 + 1] = '<';

    std::vector<std::pair<std::string, juce::MemoryBlock>> all (std::begin (cases), std::end (cases));
    for (auto& hostile : hostileStateBlocks())
        all.push_back (hostile);

    // The pair is copied for each pass, so the block can be exchanged below without touching the
    // list.
    for (auto [name, block] : all)
    {
        // stateBlock accepts only text that parses, so the broken document could not be built in
        // the table; it takes its place here, found by name.
        if (name == "unparsable xml")
            block = cut;

        // A new instance for every block, so a change made by one cannot hide in the starting
        // point of the next.
        ProcessorRig rig (library, false);
        setParameter (*rig.processor, rbl::params::reverbAmount.id, 6.0f);
        auto before = savedXml (*rig.processor);

        rig.processor->setStateInformation (block.getData(), (int) block.getSize());

        auto after = savedXml (*rig.processor);
        ASSERT_NE (after, nullptr);
        // With false as the second argument the order of attributes counts too, so the two saves
        // must agree in structure, order and values.
        EXPECT_TRUE (after->isEquivalentTo (before.get(), false)) << name;
        EXPECT_FLOAT_EQ (plainValue (*rig.processor, rbl::params::reverbAmount.id), 6.0f) << name;
    }
}

// A project saved with a state the plug-in took must open again: every attribute filled until
// the state nearly reaches the reader's limit, restored, saved, and read back.
TEST_F (SavedState, EveryAcceptedStateReopens)
{
    ProcessorRig fresh (library, false);
    const auto defaults = savedXml (*fresh.processor);
    ASSERT_NE (defaults, nullptr);

    // Measures the single-line form, the same one that goes into a binary block, so the number can
    // be set against the reader's byte limit.
    const auto textSize = [] (const juce::XmlElement& xml) {
        return (size_t) xml.toString (juce::XmlElement::TextFormat().singleLine()).getNumBytesAsUTF8();
    };

    struct Target
    {
        juce::String name;
        // Called twice on the same element, first with an empty string to measure and then with
        // the padding. It must therefore overwrite what it wrote before and grow by exactly one
        // byte for each character.
        std::function<void (juce::XmlElement&, const juce::String&)> fill;
    };
    std::vector<Target> targets;

    for (int i = 0; i < defaults->getNumAttributes(); ++i)
    {
        const auto name = defaults->getAttributeName (i);
        targets.push_back ({ name, [name] (juce::XmlElement& x, const juce::String& v) { x.setAttribute (name, v); } });
    }

    for (auto* child : defaults->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");
        // Looks the parameter up again by id, because the loop's child belongs to the defaults and
        // the fill works on a copy. The leading 1 keeps the text a number even with no padding;
        // with padding it becomes 1000 and so on, a huge value.
        targets.push_back ({ "value of " + id, [id] (juce::XmlElement& x, const juce::String& v) {
                                for (auto* c : x.getChildWithTagNameIterator ("PARAM"))
                                    if (c->getStringAttribute ("id") == id)
                                        c->setAttribute ("value", "1" + v);
                            } });
    }

    targets.push_back ({ "unknown attribute", [] (juce::XmlElement& x, const juce::String& v) { x.setAttribute ("other", v); } });

    // A bare state of one parameter whose value, padded with zeros, is the one it has already:
    // the text stays as it came, and saving adds the rest.
    for (auto* child : defaults->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");
        const auto value = child->getStringAttribute ("value");
        // Zeros in front do not change a number: "000" before "3.5" still reads as 3.5. Children
        // and attributes are cleared first, so the second call does not add a second PARAM.
        targets.push_back ({ "bare " + id, [id, value] (juce::XmlElement& x, const juce::String& v) {
                                x.deleteAllChildElements();
                                x.removeAllAttributes();
                                auto* c = x.createNewChildElement ("PARAM");
                                c->setAttribute ("id", id);
                                c->setAttribute ("value", v + value);
                            } });
    }

    const auto limit = rbl::XmlLimits {}.maxBytes;

    for (const auto& target : targets)
    {
        // Saving can add text that the restored state did not have, so a state just under the
        // limit could grow past it. The four distances try this with little and with more room to
        // spare.
        for (const size_t shortBy : { (size_t) 1, (size_t) 141, (size_t) 1000, (size_t) 5000 })
        {
            auto xml = std::make_unique<juce::XmlElement> (*defaults);
            target.fill (*xml, {});
            // The padding is what remains after the unpadded text: with a limit of 10000, a
            // distance of 141 and 400 bytes of text it would be 9459 zeros.
            const auto fill = limit - shortBy - textSize (*xml);
            target.fill (*xml, juce::String::repeatedString ("0", (int) fill));
            ASSERT_EQ (textSize (*xml), limit - shortBy);

            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (*xml, block);

            ProcessorRig rig (library, false);
            rig.processor->setStateInformation (block.getData(), (int) block.getSize());
            juce::MemoryBlock saved;
            rig.processor->getStateInformation (saved);
            // Here the plug-in's own reader is used, since its limit decides whether the project
            // opens again. Whether the first instance took the padded state or refused it, what it
            // saves must be readable.
            ASSERT_NE (rbl::readXmlBlock (saved.getData(), (int) saved.getSize()), nullptr) << target.name << ", " << shortBy;

            ProcessorRig reopened (library, false);
            reopened.processor->setStateInformation (saved.getData(), (int) saved.getSize());
            juce::MemoryBlock savedAgain;
            reopened.processor->getStateInformation (savedAgain);
            // Compares bytes: a state that has been saved once must come through another restore
            // and save unchanged.
            EXPECT_EQ (savedAgain, saved) << target.name << ", " << shortBy;
        }
    }
}

TEST_F (SavedState, LowerCaseRootIsAccepted)
{
    ProcessorRig rig (library, false);
    // There is no kit parameter in this state, so kit 2 can come only from the identity. The save
    // afterwards uses the upper-case root again.
    const auto block = stateBlock ("<rbl_state kitId=\"live.big-rusty\" effectsVersion=\"2\"><PARAM id=\"reverbAmount\" value=\"7.0\"/></rbl_state>");
    rig.processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ ((int) plainValue (*rig.processor, rbl::params::kit.id), 2);
    EXPECT_FLOAT_EQ (plainValue (*rig.processor, rbl::params::reverbAmount.id), 7.0f);
    EXPECT_EQ (savedXml (*rig.processor)->getTagName(), "RBL_STATE");
}

TEST_F (SavedState, RestoredMeasurementWaitsForItsKit)
{
    ProcessorRig rig (library, false);
    // Kit 0 has to be sounding before the restore, otherwise there would be no previous state for
    // the gain to follow while kit 2 loads.
    rig.prepare (48000.0, 480);
    ASSERT_EQ (rig.processor->getPublishedKitIndex(), 0);

    // Kit 2 with -2.5 dB, Auto on.
    const auto block = stateBlock (makeState ({ "x", false, { { "kitId", "live.big-rusty" } }, { { "kit", "2" } }, 2, true, false, 4.0f }));
    rig.processor->setStateInformation (block.getData(), (int) block.getSize());

    juce::AudioBuffer<float> audio (2, 480);
    juce::MidiBuffer midi;
    audio.clear();
    rig.process (audio, midi);

    // Until kit 2 sounds, the restored value is published and saved, but the analyser has not
    // taken it and the gain follows the previous state (the trim alone).
    EXPECT_NE (rig.processor->getPublishedKitIndex(), 2);
    EXPECT_FLOAT_EQ (rig.processor->getLearnedDb(), -2.5f);
    EXPECT_FALSE (rig.processor->getAnalyser().isLearnedValid());
    EXPECT_TRUE (savedXml (*rig.processor)->getBoolAttribute ("learnedValid"));

    ASSERT_TRUE (rig.processor->getLoader().waitForKit (10000));
    // The changeover from a sounding kit may take several blocks. Ten blocks of 480 frames are 0.1
    // s at 48 kHz; the bound lets the assertion below fail instead of looping forever.
    for (int b = 0; b < 10 && rig.processor->getPublishedKitIndex() != 2; ++b)
        rig.process (audio, midi);

    ASSERT_EQ (rig.processor->getPublishedKitIndex(), 2);
    rig.process (audio, midi);
    EXPECT_TRUE (rig.processor->getAnalyser().isLearnedValid());
    EXPECT_FLOAT_EQ (rig.processor->getAnalyser().getLearnedDb(), -2.5f);
    EXPECT_EQ (rig.processor->getPublishedStatus(), (int) rbl::BalanceStatus::ready);
    EXPECT_FLOAT_EQ (rig.processor->getLearnedDb(), -2.5f);
}

TEST_F (SavedState, OutOfRangeMeasurementIsRefusedOnceTheKitSounds)
{
    ProcessorRig rig (library, false);
    const auto block = stateBlock (makeState ({ "x", false, { { "kitId", "live.studio" }, { "learnedDb", "7.5" }, { "needsRelearn", "1" } }, { { "kit", "0" } }, 0, true, true, 4.0f }));
    // Restored before prepare, so the state's kit is the first one to sound and a single block is
    // enough to bring the measurement to the analyser, which turns 7.5 down.
    rig.processor->setStateInformation (block.getData(), (int) block.getSize());
    rig.prepare (48000.0, 256);

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    rig.process (audio, midi);

    EXPECT_FALSE (rig.processor->getAnalyser().isLearnedValid());
    EXPECT_EQ (rig.processor->getLearnedDb(), 0.0f);
    EXPECT_EQ (rig.processor->getPublishedStatus(), (int) rbl::BalanceStatus::relearnNeeded);
}
} // namespace

// Values that are not numbers never reach a parameter or a saved state: found by fuzzing the
// state restore (JUCE's number formatting is undefined for NaN).
TEST_F (SavedState, NotANumberNeverReachesParametersOrSavedStates)
{
    ProcessorRig rig (library, false);
    setParameter (*rig.processor, rbl::params::reverbAmount.id, 6.0f);

    // Two parameters carry unusable numbers and one a good 2.5, which shows that refusal works per
    // parameter and not for the state as a whole. learnedValid is set on purpose, so the flag
    // alone must not carry the nan through.
    const auto block = rawStateBlock (R"(<RBL_STATE kitId="live.studio" contentVersion="0.3.0-beta.3-loudness.1" externalSource="0" learnedDb="nan" learnedValid="1" needsRelearn="0" effectsVersion="2"><PARAM id="reverbAmount" value="nan"/><PARAM id="highShelfDb" value="-inf"/><PARAM id="balanceTrimDb" value="2.5"/></RBL_STATE>)");
    rig.processor->setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (plainValue (*rig.processor, rbl::params::reverbAmount.id), 6.0f);
    EXPECT_FLOAT_EQ (plainValue (*rig.processor, rbl::params::highShelfDb.id), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (*rig.processor, rbl::params::balanceTrimDb.id), 2.5f);

    auto saved = savedXml (*rig.processor);
    ASSERT_NE (saved, nullptr);
    EXPECT_FALSE (saved->getBoolAttribute ("learnedValid"));
    EXPECT_EQ (saved->getDoubleAttribute ("learnedDb"), 0.0);

    // A host that sends a value that is not a number: the state keeps the default.
    auto* trim = rig.processor->getParameterTree().getParameter (rbl::params::balanceTrimDb.id);
    trim->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    saved = savedXml (*rig.processor);
    EXPECT_FALSE (saved->toString().containsIgnoreCase ("nan")) << saved->toString();
    // The trim stood at 2.5 after the restore. Once NaN has been sent, the save holds the default
    // 0 and not that last good value.
    EXPECT_EQ (paramValue (*saved, rbl::params::balanceTrimDb.id).getFloatValue(), 0.0f);
}
