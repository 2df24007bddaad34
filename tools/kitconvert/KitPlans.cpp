#include "kitconvert/KitPlans.h"

#include <algorithm>

namespace kitconvert
{
namespace
{
constexpr int hh = hiHatChokeGroup;
constexpr int closes = closesHiHat;
// A stroke on either of a pair fades the other, as the GM font's exclusive classes have it: the
// mute triangle damps the open one's ring, one cuica stops the other.
constexpr int triangles = triangleChokeGroup, cuicas = cuicaChokeGroup;

// Hand percussion recorded with the same care (five layers each), GPL-2 like most of the kits.
constexpr const char* hands = "Gimme A Hand 1.0";
// The General MIDI font of fluid-soundfont-gm (MIT): its drum kit (bank 128, preset 0) records
// every Latin and orchestral piece of the GM percussion, each as its own instrument.
constexpr const char* fluid = "FluidR3_GM.sf2";
// A kit recorded like Live Soft Beater, close and unprocessed, GPL-2 like most of the kits.
constexpr const char* pearl = "The Black Pearl 1.0";

// What a kit without its own percussion plays on the General MIDI notes it leaves empty: the
// bongos, tambourine, cowbell and agogos of Gimme A Hand, the rest (vibraslap, congas, timbales,
// cabasa, maracas, whistles, guiros, claves, wood blocks, cuicas, triangles) the GM font's
// recordings of each.
const std::vector<NoteSource>& percussion()
{
    static const std::vector<NoteSource> notes {
        { 37, "Clave", -300, 0, hands },
        { 39, "Hand Clap", 0, 0, hands },
        { 54, "Tambourine", 0, 0, hands },
        { 56, "Cowbell", 0, 0, hands },
        { 58, "key 58", 0, 0, fluid },
        { 60, "Bongo Hi", 0, 0, hands },
        { 61, "Bongo Lo", 0, 0, hands },
        { 62, "key 62", 0, 0, fluid },
        { 63, "key 63", 0, 0, fluid },
        { 64, "key 64", 0, 0, fluid },
        { 65, "key 65", 0, 0, fluid },
        { 66, "key 66", 0, 0, fluid },
        { 67, "Cowbell", 700, 0, hands },
        { 68, "Cowbell", 200, 0, hands },
        { 69, "key 69", 0, 0, fluid },
        { 70, "key 70", 0, 0, fluid },
        { 71, "key 71", 0, 0, fluid },
        { 72, "key 72", 0, 0, fluid },
        { 73, "key 73", 0, 0, fluid },
        { 74, "key 74", 0, 0, fluid },
        { 75, "key 75", 0, 0, fluid },
        { 76, "key 76", 0, 0, fluid },
        { 77, "key 77", 0, 0, fluid },
        { 78, "key 78", 0, cuicas, fluid },
        { 79, "key 79", 0, cuicas, fluid },
        { 80, "key 80", 0, triangles, fluid },
        { 81, "key 81", 0, triangles, fluid },
    };
    return notes;
}

// Adds the borrowed percussion for every General MIDI note the plan leaves empty.
KitPlan withPercussion (KitPlan plan)
{
    for (const auto& lent : percussion())
        if (std::none_of (plan.notes.begin(), plan.notes.end(), [&lent] (const NoteSource& n) { return n.note == lent.note; }))
            plan.notes.push_back (lent);
    std::stable_sort (plan.notes.begin(), plan.notes.end(), [] (const NoteSource& a, const NoteSource& b) { return a.note < b.note; });
    return plan;
}

// The AVL fonts' keys on General MIDI notes (their layout is not GM): the two toms, a floor and a
// rack tom, cover the six tom notes, retuned; the hat swish (48) and the choked cymbals (50, 52,
// 58) stay unused, the Paiste 2002 (60) plays the china, the maraca (61) the maracas.
std::vector<NoteSource> avlNotes()
{
    return {
        { 35, "key 36" },
        { 36, "key 36" },
        { 37, "key 37" },
        { 38, "key 38" },
        { 39, "key 39" },
        { 40, "key 40" },
        { 41, "key 41" },
        { 42, "key 42", 0, closes },
        { 43, "key 41", 200 },
        { 44, "key 44", 0, closes },
        { 45, "key 45", -200 },
        { 46, "key 46", 0, hh },
        { 47, "key 45" },
        { 48, "key 45", 200 },
        { 49, "key 49" },
        { 50, "key 45", 400 },
        { 51, "key 51" },
        { 52, "key 60" },
        { 53, "key 53" },
        { 54, "key 54" },
        { 55, "key 55" },
        { 56, "key 56" },
        { 57, "key 57" },
        { 59, "key 59" },
        { 70, "key 61" }
    };
}

std::vector<KitPlan> makePlans()
{
    std::vector<KitPlan> plans;

    // Live Studio: 48 kHz / 24-bit stereo recordings, three toms.
    plans.push_back ({ 0, "ForzeeStereo", "hydrogen-drumkits", {
                                                                   { 35, "Kick (Tama Superstar 22\")" },
                                                                   { 36, "Kick (Tama Superstar 22\")" },
                                                                   { 37, "Rim Click (Pearl Free Floating Maple 14x3.5)" },
                                                                   { 38, "Snare (Pearl Free Floating Maple 14x3.5)" },
                                                                   { 40, "Snare Rimshot (Pearl Free Floating Maple 14x3.5)" },
                                                                   { 41, "Tom Low (Tama Superstar 16\")" },
                                                                   { 42, "Hi-Hat Closed (Paiste Alpha Metal edge 14\")", 0, closes },
                                                                   { 43, "Tom Low (Tama Superstar 16\")", 200 },
                                                                   { 44, "Hi-Hat Pedal (Paiste Alpha Metal edge 14\")", 0, closes },
                                                                   { 45, "Tom Mid (Tama Superstar 13\")" },
                                                                   { 46, "Hi-Hat Open (Paiste Alpha Metal edge 14\")", 0, hh },
                                                                   { 47, "Tom Mid (Tama Superstar 13\")", 200 },
                                                                   { 48, "Tom High (Tama Superstar 12\")" },
                                                                   { 49, "Crash (Paiste Rude Thin 18\")" },
                                                                   { 50, "Tom High (Tama Superstar 12\")", 200 },
                                                                   { 51, "Ride Bow (Custom, Zagrebin 22\")" },
                                                                   { 52, "China (Paiste Alpha 18\")" },
                                                                   { 53, "Ride Bell (Custom, Zagrebin 22\")" },
                                                                   { 54, "Tambourine (Pearl PTM-10GH)" },
                                                                   { 55, "Splash (Paiste Rude 10\")" },
                                                                   { 57, "Crash/Ride (Paiste Rude Crash/Ride 18\")" },
                                                                   { 59, "Crash/Ride Bow (Paiste Rude Crash/Ride 18\")" },
                                                                   { 67, "Agogo High (Pearl ECB-23)" },
                                                                   { 68, "Agogo Low (Pearl ECB-23)" },
                                                               } });

    // Live Soft Beater: eight velocity layers, two toms. Its own second snare ("Snare Dry") sounds
    // like a tom and it has no pedal hi-hat: both come from The Black Pearl.
    plans.push_back ({ 1, "BJA_Pacific", "hydrogen-drumkits", {
                                                                  { 35, "BassDrum" },
                                                                  { 36, "BassDrum" },
                                                                  { 38, "Snare" },
                                                                  { 40, "Pearl Snare", 0, 0, pearl },
                                                                  { 41, "Floor Tom" },
                                                                  { 42, "Hi Hat Closed", 0, closes },
                                                                  { 43, "Floor Tom", 200 },
                                                                  { 44, "Sabian Hat Pedal", 0, closes, pearl },
                                                                  { 45, "Tom", -200 },
                                                                  { 46, "Hi Hat Opened", 0, hh },
                                                                  { 47, "Tom" },
                                                                  { 48, "Tom", 200 },
                                                                  { 49, "Crash Left" },
                                                                  { 50, "Tom", 400 },
                                                                  { 51, "Ride" },
                                                                  { 52, "Crash Right", -300 },
                                                                  { 53, "Ride Bell" },
                                                                  { 55, "Crash Left", 500 },
                                                                  { 57, "Crash Right" },
                                                                  { 59, "Ride 2" },
                                                              } });

    // Live Vintage: the Black Pearl of avldrums.lv2-soundfont, five recorded layers on most keys,
    // three crashes with their long tails.
    plans.push_back ({ 2, "Black_Pearl_4_LV2.sf2", "avldrums.lv2-soundfont", avlNotes(), true });

    // Live Raw: mono 44.1 kHz, a floor tom and one rack tom (played by two instruments). The
    // package leaves out the kit's cowbell sample.
    plans.push_back ({ 3, "Millo_MultiLayered2", "hydrogen-drumkits", {
                                                                          // clang-format off
        { 35, "Kick" },
        { 36, "Kick" },
        { 37, "Stick" },
        { 38, "Snare Rock" },
        { 39, "Hand Clap" },
        { 40, "Snare Jazz" },
        { 41, "Tom Low" },
        { 42, "Closed HH", 0, closes },
        { 43, "Tom Low", 200 },
        { 44, "Pedal HH", 0, closes },
        { 45, "Tom Mid", -200 },
        { 46, "Open HH", 0, hh },
        { 47, "Tom Mid" },
        { 48, "Tom Hi", 200 },
        { 49, "Crash" },
        { 50, "Tom Hi", 400 },
        { 51, "Ride Rock" },
        { 52, "Crash Jazz", -300 },
        { 53, "Ride Rock", 500 },
        { 55, "Crash Jazz", 500 },
        { 57, "Crash Jazz" },
        { 59, "Ride Jazz" },
    } });
    // clang-format on

    return plans;
}
} // namespace

const std::vector<KitPlan>& kitPlans()
{
    static const auto plans = [] {
        auto own = makePlans();
        for (auto& plan : own)
            plan = withPercussion (std::move (plan));
        return own;
    }();
    return plans;
}

double pieceLoudnessFor (int note)
{
    // Well below full scale, so quiet recordings reach theirs within the +12 dB a region may add,
    // also where a soft layer lends an alternate to louder velocities; the kit headroom then
    // sets the level.
    constexpr double kickAndSnare = -24.0;
    switch (note)
    {
        case 35:
        case 36:
        case 38:
        case 40: return kickAndSnare;
        case 41:
        case 43:
        case 45:
        case 47:
        case 48:
        case 50: return kickAndSnare - 2.0; // toms
        case 49:
        case 52:
        case 55:
        case 57: return kickAndSnare - 3.0; // crashes, china, splash
        case 46: return kickAndSnare - 5.0; // open hat
        case 39: return kickAndSnare - 6.0; // clap
        case 42:
        case 51:
        case 53:
        case 59: return kickAndSnare - 8.0; // closed hat, rides, bell
        case 37:
        case 44: return kickAndSnare - 11.0; // side stick, pedal hat
        default: return kickAndSnare - 8.0;  // hand percussion
    }
}

double seatSideDbFor (int note)
{
    switch (note)
    {
        case 35:
        case 36: return 0.0;  // kick
        case 37: return -1.0; // side stick
        case 38:
        case 40: return -1.5; // snares
        case 39: return 0.0;  // clap
        case 41:
        case 43: return 5.0; // floor toms
        case 42:
        case 44:
        case 46: return -5.0; // hi-hats
        case 45:
        case 47: return -1.0; // mid toms
        case 48:
        case 50: return -3.5; // high toms
        case 49: return -3.0; // crash, left over the hats
        case 51:
        case 53: return 6.0;  // ride and bell
        case 52: return 5.0;  // china
        case 54: return -4.0; // tambourine
        case 55: return -3.0; // splash
        case 56: return 2.0;  // cowbell
        case 57: return 3.0;  // second crash
        case 58: return -2.0; // vibraslap
        case 59:
            return 4.0; // second ride
        // Hand percussion, spread a little either side.
        case 60:
        case 65: return -2.0;
        case 61:
        case 63:
        case 66: return 2.0;
        case 67:
        case 68:
        case 69:
        case 70:
        case 73:
        case 74:
        case 75: return -4.0;
        case 76:
        case 77: return 4.0;
        case 78:
        case 79:
        case 80:
        case 81: return -3.0;
        default: return 0.0;
    }
}

bool tailContinuesOn (int note)
{
    return note == 35 || note == 36 || note == 38 || note == 40 || note == 41 || note == 43 || note == 45 || note == 47 || note == 48 || note == 50;
}

bool ringsOn (int note)
{
    return note == 49 || note == 51 || note == 52 || note == 53 || note == 55 || note == 57 || note == 59;
}

bool alternatesOn (int note)
{
    return (note >= 35 && note <= 51 && note != 39) || note == 53 || note == 57 || note == 59;
}

const std::vector<int>& requiredNotes()
{
    static const auto notes = [] {
        std::vector<int> gm;
        for (int note = 35; note <= 81; ++note)
            gm.push_back (note);
        return gm;
    }();
    return notes;
}
} // namespace kitconvert
