#pragma once

#include "library/LibraryConfig.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kitconvert
{
// Which Hydrogen instrument plays on which General MIDI drum note.
struct NoteSource
{
    int note = 0;
    const char* instrument = "";   // exact instrument name in drumkit.xml
    int pitchCents = 0;            // a reused tom is retuned a little so a fill still steps
    int chokeGroup = 0;            // hiHatChokeGroup: the open hat; closesHiHat: closed and pedal hat; a pair's group
    const char* fromKit = nullptr; // another Hydrogen kit that lends the piece this kit lacks
};

struct KitPlan
{
    int catalogIndex = 0;
    const char* sourceKit = "";       // folder under the Hydrogen drumkits folder, or a SoundFont file
    const char* expectedPackage = ""; // Debian package that ships it
    std::vector<NoteSource> notes;    // ascending note order
    bool soundFont = false;           // sourceKit is a .sf2 file: preset 0:0, instruments "key N"
    // The engine's velocity law inside a band: "normalized" (v / 127) rather than the square root
    // of v / band top. It follows the curve closer and does not depend on where a band ends, so
    // every kit uses it and plays each velocity of a piece alike (Live Studio's reader demands it).
    bool normalizedVelocity = true;
};

const std::vector<KitPlan>& kitPlans();

// Notes every kit must play: the General MIDI drum notes 35..81. A kit lacking a piece reuses its
// nearest one or borrows it from another kit of the same Debian packages.
const std::vector<int>& requiredNotes();

// Kick, snares and toms: a recording of theirs that ends before its tail has died away continues
// with another layer's tail.
bool tailContinuesOn (int note);

// Cymbals: crashes, rides, bell, china, splash.
bool ringsOn (int note);

// Notes whose hits alternate between three sequence positions: the pieces a groove repeats
// (kick, snare, side stick, hi-hats, toms, rides) and the two crashes. The rest play one; every
// region costs the plug-in's kit reader time.
bool alternatesOn (int note);

// How loud each General MIDI piece's full-velocity hit is in every kit (the K-weighted energy of
// the whole hit as if struck every half second, before the kit headroom): one balance for all
// kits, so a groove the converter never heard plays as loud on each.
double pieceLoudnessFor (int note);

// Where each General MIDI piece sits, seen from the drummer's seat, as every kit plays it: its
// right channel's energy against its left's, in dB (hi-hats and high toms left, floor toms and
// ride right). Switching kits keeps every piece on its side.
double seatSideDbFor (int note);

// The open hi-hat's group, which the plug-in's hi-hat pedal fades.
using rbl::hiHatChokeGroup;
// The closed and pedal hats fade the open hat (group 1) without joining it, so hand and foot
// struck on one frame both sound, in either order.
constexpr int closesHiHat = -1;
// The mute and open triangle, and the two cuicas, each a pair whose strokes fade each other.
constexpr int triangleChokeGroup = 2, cuicaChokeGroup = 3;
} // namespace kitconvert
