#include "KitPlans.h"

namespace kitconvert
{
namespace
{
constexpr int hh = hiHatChokeGroup;

std::vector<KitPlan> makePlans()
{
    std::vector<KitPlan> plans;

    // Live Studio: 48 kHz / 24-bit stereo recordings, three toms.
    plans.push_back ({ 0, "ForzeeStereo", "hydrogen-drumkits", true, {
        { 35, "Kick (Tama Superstar 22\")" },
        { 36, "Kick (Tama Superstar 22\")" },
        { 37, "Rim Click (Pearl Free Floating Maple 14x3.5)" },
        { 38, "Snare (Pearl Free Floating Maple 14x3.5)" },
        { 40, "Snare Rimshot (Pearl Free Floating Maple 14x3.5)" },
        { 41, "Tom Low (Tama Superstar 16\")" },
        { 42, "Hi-Hat Closed (Paiste Alpha Metal edge 14\")", 0, hh },
        { 43, "Tom Low (Tama Superstar 16\")", 200 },
        { 44, "Hi-Hat Pedal (Paiste Alpha Metal edge 14\")", 0, hh },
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

    // Live Soft Beater: eight velocity layers, two toms, no pedal hi-hat (the closed one stands in).
    plans.push_back ({ 1, "BJA_Pacific", "hydrogen-drumkits", false, {
        { 35, "BassDrum" },
        { 36, "BassDrum" },
        { 38, "Snare" },
        { 40, "Snare Dry" },
        { 41, "Floor Tom" },
        { 42, "Hi Hat Closed", 0, hh },
        { 43, "Floor Tom", 200 },
        { 44, "Hi Hat Closed", 0, hh },
        { 45, "Tom", -200 },
        { 46, "Hi Hat Opened", 0, hh },
        { 47, "Tom" },
        { 48, "Tom", 200 },
        { 49, "Crash Left" },
        { 50, "Tom", 400 },
        { 51, "Ride" },
        { 53, "Ride Bell" },
        { 57, "Crash Right" },
        { 59, "Ride 2" },
    } });

    // Live Vintage: three toms, a single crash.
    plans.push_back ({ 2, "GMRockKit", "hydrogen-data", false, {
        { 35, "Kick" },
        { 36, "Kick" },
        { 37, "Stick" },
        { 38, "Snare" },
        { 39, "Hand Clap" },
        { 40, "Snare Rimshot" },
        { 41, "Floor Tom" },
        { 42, "Hat Closed", 0, hh },
        { 43, "Floor Tom", 200 },
        { 44, "Hat Pedal", 0, hh },
        { 45, "Tom 2" },
        { 46, "Hat Open", 0, hh },
        { 47, "Tom 2", 200 },
        { 48, "Tom 1" },
        { 49, "Crash" },
        { 50, "Tom 1", 200 },
        { 51, "Ride" },
        { 53, "Bell" },
        { 55, "Splash" },
        { 56, "Cowbell" },
        { 59, "Ride 2" },
    } });

    // Live Raw: mono 44.1 kHz, a floor tom and one rack tom (played by two instruments). The
    // package leaves out the kit's cowbell sample.
    plans.push_back ({ 3, "Millo_MultiLayered2", "hydrogen-drumkits", false, {
        { 35, "Kick" },
        { 36, "Kick" },
        { 37, "Stick" },
        { 38, "Snare Rock" },
        { 39, "Hand Clap" },
        { 40, "Snare Jazz" },
        { 41, "Tom Low" },
        { 42, "Closed HH", 0, hh },
        { 43, "Tom Low", 200 },
        { 44, "Pedal HH", 0, hh },
        { 45, "Tom Mid", -200 },
        { 46, "Open HH", 0, hh },
        { 47, "Tom Mid" },
        { 48, "Tom Hi", 200 },
        { 49, "Crash" },
        { 50, "Tom Hi", 400 },
        { 51, "Ride Rock" },
    } });

    return plans;
}
} // namespace

const std::vector<KitPlan>& kitPlans()
{
    static const auto plans = makePlans();
    return plans;
}

const std::vector<int>& requiredNotes()
{
    static const std::vector<int> notes { 35, 36, 38, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51 };
    return notes;
}
} // namespace kitconvert
