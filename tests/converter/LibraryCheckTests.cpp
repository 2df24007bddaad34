// The converter's check of a written kit: every velocity of a note plays sequence positions 1..k,
// each once, where k may differ between velocities (a band whose alternates could not be matched
// at the stroke has fewer), and nothing else passes.
#include "kitconvert/LibraryCheck.h"
#include "kitconvert/KitBuilder.h"
#include "library/KitCatalog.h"
#include "support/LibraryTestKits.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kitconvert;

TEST (LibraryCheck, EveryVelocityPlaysPositionsOneToSomeNumberOnce)
{
    rbltest::TemporaryFolder folder;
    const CutSettings cut;
    const auto kitFolder = folder.get().getChildFile (rbl::KitCatalog::identity (0));
    // One aligned hit: its pre-roll of silence, a decaying click, and silence at the end.
    const auto preRoll = (int) std::lround (cut.storedRate * cut.preRollMs / 1000.0);
    ASSERT_TRUE (rbltest::writeAudioFile (kitFolder.getChildFile ("Audio/hit.flac"), 1, 4000, cut.storedRate, 24, [preRoll] (int, int frame) {
        return frame < preRoll || frame >= 3000 ? 0.0f : 0.5f * std::exp (-(float) (frame - preRoll) / 300.0f);
    }));

    struct Band
    {
        int low, high, rr;
    };
    const struct
    {
        std::vector<Band> bands;
        bool passes;
    } cases[] = {
        { { { 1, 127, 1 }, { 1, 127, 2 }, { 1, 127, 3 } }, true },
        { { { 1, 127, 1 }, { 1, 60, 2 }, { 61, 127, 2 }, { 1, 60, 3 } }, true }, // three below 61, two above
        { { { 1, 127, 1 } }, true },
        { { { 1, 127, 1 }, { 1, 127, 3 } }, false },               // no position 2
        { { { 1, 127, 1 }, { 1, 60, 2 }, { 1, 127, 3 } }, false }, // 61..127 play 1 and 3
        { { { 1, 100, 1 }, { 1, 127, 2 } }, false },               // 101..127 play 2 alone
        { { { 1, 127, 1 }, { 1, 80, 1 }, { 1, 127, 2 } }, false }, // 1..80 play position 1 twice
    };
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        juce::Array<juce::var> regions;
        for (const auto& band : cases[i].bands)
        {
            auto* region = new juce::DynamicObject();
            region->setProperty ("file", "Audio/hit.flac");
            region->setProperty ("note", 36);
            region->setProperty ("lo", band.low);
            region->setProperty ("hi", band.high);
            region->setProperty ("rr", band.rr);
            regions.add (juce::var (region));
        }
        auto* manifest = new juce::DynamicObject();
        manifest->setProperty ("formatVersion", LibraryConstants::formatVersion);
        manifest->setProperty ("id", rbl::KitCatalog::identity (0));
        manifest->setProperty ("loudnessProfile", LibraryConstants::loudnessProfile);
        manifest->setProperty ("contentVersion", LibraryConstants::contentVersion);
        manifest->setProperty ("velocityMode", "normalized");
        manifest->setProperty ("regions", regions);
        ASSERT_TRUE (rbltest::writeKitManifest (kitFolder, juce::var (manifest)));

        // The kit holds note 36 only: the other notes' problems are not this test's.
        const auto check = checkKit (folder.get(), 0, cut);
        juce::StringArray kickProblems;
        for (const auto& problem : check.problems)
            if (problem.startsWith ("note 36"))
                kickProblems.add (problem);
        EXPECT_EQ (kickProblems.isEmpty(), cases[i].passes) << "case " << i << ": " << kickProblems.joinIntoString ("; ");
        EXPECT_FALSE (check.problems.joinIntoString (" ").contains ("hit.flac")) << "case " << i << ": the file itself is fine";
    }
}
