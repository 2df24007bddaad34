// rumblet kits: plays every kit of a library through a built bundle, as a drummer trying it
// would, and measures what makes a kit playable: the velocity response of kick, snare and closed
// hat, how far alternating equal hits differ (also at the stroke), whether closed hat and pedal
// struck together both sound and still close the open hat, whether the GM percussion is played by
// its own instruments (guiro, whistle and triangle lengths, a second snare and a pedal hat of
// their own), which side of the stereo image each piece sits on, which General MIDI drum notes
// sound, how far the images of playback sit below the top octave, how high full-velocity hits
// peak, how far below their peak kick, snare and tom files end, and how loud grooves play on each
// kit.
#include "rumblet/Verbs.h"

#include "demo/DemoGroove.h"
#include "host/HostParameters.h"
#include "host/PluginHost.h"
#include "kitconvert/LevelTargets.h"
#include "kitconvert/Loudness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <iostream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace rumblet
{
namespace
{
// What a kit must reach (rendered with the effects at rest).
struct Targets
{
    static constexpr double ghostBelowBackbeatDb = 18.0; // velocity 37 against 121 (first 100 ms)
    static constexpr double softestBelowFullDb = 40.0;   // velocity 7 against 127
    static constexpr double sweepDropDb = 1.0;           // the most a louder velocity may fall
    static constexpr double alternateSpreadDb = 1.5;     // between the hits of one velocity
    static constexpr double alternateCorrelation = 0.99; // first 40 ms of neighbouring equal hits
    static constexpr double imageRejectionDb = 25.0;     // 22.05-24 kHz below 16-20 kHz, 48 kHz session
    static constexpr int sequenceLength = 3;
    static constexpr double togetherDb = 1.5;       // closed hat and pedal on one frame: each against itself alone
    static constexpr double closedHatDownDb = 20.0; // the open hat, from 60 ms after a closing stroke or the pedal
    static constexpr double sideDb = 1.0;           // seen from the drummer's seat: closed hat left, floor tom and ride right
    static constexpr double panSpreadDb = 3.0;      // a piece's side between the kits
    // Equal hits (velocity 100) over two cycles of the alternation, at the stroke:
    static constexpr double strokePeakSpreadDb = 2.0;
    static constexpr double strokeFirst10msSpreadDb = 1.5;
    static constexpr double strokeFirst100msSpreadDb = 1.0;
    static constexpr double strokeBrightnessRatio = 1.3; // brightest against dullest centroid, first 100 ms
    static constexpr double strokeOnsetSpreadMs = 0.2;   // where each position's transient lands
    static constexpr double rideQuarterSpreadDb = 1.5;   // a ride's strokes in quarter notes at 120 bpm
    // A kick, snare or tom file reaches at least this far below its loudest 5 ms before it fades
    // out (the 10 ms before its last 10 ms): it dies away, not gated.
    static constexpr double endBelowPeakDb = -45.0;
    static constexpr double endMs = 10.0, fadeOutMs = 10.0, peakBlockMs = 5.0;
};

// The General MIDI percussion played by its own instruments: how long a hit sounds (from the note
// to its last 10 ms within ringsDownDb of its loudest), and the second snare and the pedal hat
// each a recording of their own.
struct PercussionTargets
{
    static constexpr double ringsDownDb = 40.0;
    static constexpr double longOverShort = 1.5;            // long guiro 74 against short 73, long whistle 72 against short 71
    static constexpr double muteTriangleAtMost = 0.6;       // seconds, mute triangle 80
    static constexpr double openOverMute = 2.0;             // open triangle 81 against mute 80
    static constexpr double snareCentroidAtLeastHz = 400.0; // second snare 40, first 100 ms: a tom sits near 200 Hz
    static constexpr double pedalCorrelationBelow = 0.9;    // pedal hat 44 against closed hat 42, first 100 ms
};

// Kick, snare and tom notes, whose files must die away.
const int drumNotes[] = { 35, 36, 38, 40, 41, 43, 45, 47, 48, 50 };

constexpr int firstGmNote = 35, lastGmNote = 81;
constexpr double levelSeconds = 0.1, correlationSeconds = 0.04;
// Closed pieces die out fast enough to sweep quickly; toms and open hats ring into the next hit.
constexpr double sweepSpacing = 0.35, ringingSpacing = 2.0, coverageSpacing = 1.0;
constexpr int blockSize = 512;

struct Hit
{
    int note = 0;
    int velocity = 0; // 0: all sound off, so the next note is heard alone; -1: the hi-hat pedal (controller 4 at 127)
    int frame = 0;
};

struct Piece
{
    int note;
    const char* name;
    bool sweep; // the whole velocity range, else a few velocities for the alternation only
};

const Piece pieces[] = {
    { 36, "kick", true },
    { 38, "snare", true },
    { 42, "closed hat", true },
    { 44, "pedal hat", false },
    { 46, "open hat", false },
    { 41, "tom 41", false },
    { 43, "tom 43", false },
    { 45, "tom 45", false },
    { 47, "tom 47", false },
    { 48, "tom 48", false },
    { 50, "tom 50", false },
};
const int alternationVelocities[] = { 40, 80, 120 };

const char* kitNames[] = { "Live Studio", "Live Soft Beater", "Live Vintage", "Live Raw" };
const char* kitIds[] = { "live.studio", "live.virtuosity", "live.big-rusty", "live.unruly" };

struct PieceResult
{
    std::array<double, 128> levelDb {}; // power mean over the alternates, by velocity
    std::array<std::array<double, Targets::sequenceLength>, 128> alternateDb {};
    double worstSpreadDb = 0.0;
    double worstCorrelation = 0.0;
    int worstCorrelationVelocity = 0;
    double worstDropDb = 0.0;
};

struct HiHatResult
{
    double worstTogetherDb = 0.0;  // largest change of a stroke struck with the other
    double leastClosedDb = 1000.0; // least fall of the open hat once closed
    juce::String worstTogether, leastClosed;
};

// Equal hits of one piece at the stroke: the largest difference between them.
struct StrokeResult
{
    int note = 0;
    const char* name = "";
    double peakDb = 0.0, first10msDb = 0.0, first100msDb = 0.0, brightness = 1.0, onsetMs = 0.0;
    double quarterNotesDb = -1.0; // rides only
    double correlation = 0.0;     // neighbouring hits, first 40 ms
};

const std::pair<int, const char*> strokePieces[] = {
    { 36, "kick" },
    { 38, "snare" },
    { 42, "closed hat" },
    { 44, "pedal hat" },
    { 46, "open hat" },
    { 41, "tom 41" },
    { 43, "tom 43" },
    { 45, "tom 45" },
    { 47, "tom 47" },
    { 48, "tom 48" },
    { 50, "tom 50" },
    { 51, "ride" },
    { 59, "ride 2" },
    { 49, "crash" },
    { 57, "crash 2" },
};

bool isRide (int note)
{
    return note == 51 || note == 59;
}

bool isCrash (int note)
{
    return note == 49 || note == 57;
}

struct PercussionResult
{
    std::map<int, double> seconds; // how long a hit of each timed note sounds
    double secondSnareCentroidHz = 0.0;
    double pedalCorrelation = 0.0;
};

struct KitResult
{
    std::map<int, PieceResult> pieces;
    std::vector<int> silentNotes;
    double imageRejectionDb = 0.0;
    double loudestHitDb = -1000.0; // of the full-velocity hits of every GM note
    int loudestHitNote = 0;
    std::vector<kitconvert::LevelMeasure> grooves; // by groove, see grooveNames
    HiHatResult hiHat;
    PercussionResult percussion;
    std::vector<StrokeResult> strokes;
    std::array<double, 128> sideDb {}; // right against left over the first second of each GM note's full-velocity hit
    bool recordedAboveImages = false;  // the kit's own recordings at 48 kHz or more: that band is recorded sound
    double latestEndDb = -1000.0;      // the kick, snare or tom file that ends highest against its peak
    juce::String latestEndFile;
};

double power (const juce::AudioBuffer<float>& audio, int start, int length)
{
    double sum = 0.0;
    length = juce::jmin (length, audio.getNumSamples() - start);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
            sum += juce::square ((double) audio.getSample (c, start + i));
    return sum / (double) juce::jmax (1, length * audio.getNumChannels());
}

double correlation (const juce::AudioBuffer<float>& audio, int a, int b, int length)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
        {
            const double x = audio.getSample (c, a + i), y = audio.getSample (c, b + i);
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 1.0;
}

double toDb (double p)
{
    return p > 0.0 ? 10.0 * std::log10 (p) : -200.0;
}

// Where a file ends against its loudest 5 ms: the power of the 10 ms before its last 10 ms.
double endAgainstPeakDb (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples < 1)
        return 0.0;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    const auto frames = [&reader] (double ms) { return juce::jmax (1, (int) std::lround (reader->sampleRate * ms / 1000.0)); };
    // The loudest 5 ms wherever they start.
    const auto block = frames (Targets::peakBlockMs);
    std::vector<double> energy ((size_t) audio.getNumSamples() + 1, 0.0);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        energy[(size_t) i + 1] = energy[(size_t) i];
        for (int c = 0; c < audio.getNumChannels(); ++c)
            energy[(size_t) i + 1] += juce::square ((double) audio.getSample (c, i));
    }
    double loudest = 0.0;
    for (int at = 0; at + block <= audio.getNumSamples(); ++at)
        loudest = juce::jmax (loudest, (energy[(size_t) (at + block)] - energy[(size_t) at]) / (double) (block * audio.getNumChannels()));
    const auto endStart = juce::jmax (0, audio.getNumSamples() - frames (Targets::fadeOutMs) - frames (Targets::endMs));
    return toDb (power (audio, endStart, frames (Targets::endMs))) - toDb (loudest);
}

// Averaged power spectrum (Hann windows, half overlapping) of both channels.
std::vector<double> powerSpectrum (const juce::AudioBuffer<float>& audio, int start, int end, int size)
{
    std::vector<double> spectrum ((size_t) size / 2 + 1, 0.0);
    std::vector<std::complex<double>> bins ((size_t) size);
    std::vector<double> window ((size_t) size);
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size);

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int offset = start; offset + size <= end; offset += size / 2)
        {
            for (int i = 0; i < size; ++i)
                bins[(size_t) i] = audio.getSample (c, offset + i) * window[(size_t) i];
            kitconvert::fft (bins);
            for (size_t k = 0; k < spectrum.size(); ++k)
                spectrum[k] += std::norm (bins[k]);
        }
    return spectrum;
}

// The power-weighted mean frequency of both channels over frames start..start + length.
double centroidHz (const juce::AudioBuffer<float>& audio, int start, int length, double rate)
{
    int size = 1;
    while (size < length)
        size <<= 1;
    double weighted = 0.0, total = 0.0;
    std::vector<std::complex<double>> bins;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        bins.assign ((size_t) size, {});
        for (int i = 0; i < length && start + i < audio.getNumSamples(); ++i)
            bins[(size_t) i] = audio.getSample (c, start + i);
        kitconvert::fft (bins);
        for (int k = 1; k <= size / 2; ++k)
        {
            const auto p = std::norm (bins[(size_t) k]);
            weighted += p * k * rate / size;
            total += p;
        }
    }
    return total > 0.0 ? weighted / total : 0.0;
}

double bandPower (const std::vector<double>& spectrum, double rate, double low, double high)
{
    const auto size = (double) (spectrum.size() - 1) * 2.0;
    double sum = 0.0;
    for (size_t k = 0; k < spectrum.size(); ++k)
    {
        const auto f = (double) k * rate / size;
        if (f >= low && f < high)
            sum += spectrum[k];
    }
    return sum;
}

// Plays each list of hits through one instance with the kit chosen, effects at rest, preparing
// it afresh for each list: every list starts with silent voices and every note on its first
// alternate.
std::vector<juce::AudioBuffer<float>> renderEach (const juce::File& bundle, int kit, double rate, const std::vector<std::vector<Hit>>& lists,
                                                  int frames, juce::String& error)
{
    juce::AudioPluginFormatManager formats;
    auto instance = rblhost::loadPlugin (formats, bundle, rate, blockSize, error);
    if (instance == nullptr)
        return {};
    auto* kitParameter = rblhost::findParameter (*instance, "kit");
    if (kitParameter == nullptr || ! rblhost::setParameterFromText (*kitParameter, juce::String (kit)))
    {
        error = "the plug-in has no kit parameter " + juce::String (kit);
        return {};
    }
    instance->enableAllBuses();

    std::vector<juce::AudioBuffer<float>> renders;
    for (const auto& hits : lists)
    {
        instance->prepareToPlay (rate, blockSize); // waits for the chosen kit
        const int channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        juce::AudioBuffer<float> block (channels, blockSize), out (2, frames);
        juce::MidiBuffer midi;
        size_t next = 0;
        for (int start = 0; start < frames; start += blockSize)
        {
            const int n = juce::jmin (blockSize, frames - start);
            block.setSize (channels, n, false, false, true);
            block.clear();
            midi.clear();
            for (; next < hits.size() && hits[next].frame < start + n; ++next)
            {
                const auto& hit = hits[next];
                midi.addEvent (hit.velocity > 0   ? juce::MidiMessage::noteOn (10, hit.note, (juce::uint8) hit.velocity)
                               : hit.velocity < 0 ? juce::MidiMessage::controllerEvent (10, 4, 127)
                                                  : juce::MidiMessage::allSoundOff (10),
                               hit.frame - start);
            }
            instance->processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, block, c, 0, n);
        }
        instance->releaseResources();
        renders.push_back (std::move (out));
    }
    return renders;
}

juce::AudioBuffer<float> render (const juce::File& bundle, int kit, double rate, const std::vector<Hit>& hits, int frames,
                                 juce::String& error)
{
    auto renders = renderEach (bundle, kit, rate, { hits }, frames, error);
    return renders.empty() ? juce::AudioBuffer<float>() : std::move (renders.front());
}

// Power of a - b (b may be empty: a alone) over frames start..start + length.
double powerOfDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>* b, int start, int length)
{
    juce::AudioBuffer<float> difference (a.getNumChannels(), length);
    for (int c = 0; c < a.getNumChannels(); ++c)
    {
        difference.copyFrom (c, 0, a, c, start, length);
        if (b != nullptr)
            difference.addFrom (c, 0, *b, c, start, length, -1.0f);
    }
    return power (difference, 0, length);
}

// The hi-hat as a drummer plays it, each case from silence on every note's first alternate, so
// a stroke's part of a mix is the mix less the other strokes played alone:
// - closed hat 42 (vel 105) and pedal 44 (vel 70) on one frame, in either order: each within
//   togetherDb of itself alone over its first 300 ms;
// - an open hat 46 (vel 100) closed 20 ms later by the pedal, the closed hat or controller 4:
//   from 60 ms after that on, at least closedHatDownDb below the open hat left alone.

// Six equal hits (velocity 100) of each piece, 2 s apart and each from silence, so two cycles of
// its three alternates; a ride also in quarter notes at 120 bpm, ringing into each other.
std::vector<StrokeResult> measureStrokes (const juce::File& bundle, int kit, double rate, juce::String& error)
{
    constexpr int strokes = 6, quarterNotes = 15, settled = 6; // the first quarter notes build up the ringing
    const auto at = [rate] (double seconds) { return (int) std::lround (seconds * rate); };
    std::vector<std::vector<Hit>> lists;
    for (const auto& [note, name] : strokePieces)
    {
        lists.emplace_back();
        for (int i = 0; i < strokes; ++i)
        {
            lists.back().push_back ({ 0, 0, at (0.03 + 2.0 * i) });
            lists.back().push_back ({ note, 100, at (0.05 + 2.0 * i) });
        }
        if (isRide (note))
            for (int i = 0; i < quarterNotes; ++i)
                lists.back().push_back ({ note, 100, at (0.05 + 2.0 * strokes + 0.5 * i) });
    }
    const auto length = at (0.05 + 2.0 * strokes + 0.5 * quarterNotes + 0.5);
    const auto renders = renderEach (bundle, kit, rate, lists, length, error);
    std::vector<StrokeResult> results;
    if (renders.size() != lists.size())
        return results;

    const auto spread = [] (const std::vector<double>& values) {
        return *std::max_element (values.begin(), values.end()) - *std::min_element (values.begin(), values.end());
    };
    for (size_t p = 0; p < std::size (strokePieces); ++p)
    {
        const auto& audio = renders[p];
        StrokeResult r;
        r.note = strokePieces[p].first;
        r.name = strokePieces[p].second;
        std::vector<double> peaks, first10, first100, centroids, onsets;
        for (int i = 0; i < strokes; ++i)
        {
            const auto start = at (0.05 + 2.0 * i);
            const auto peak = (double) juce::jmax (audio.getMagnitude (0, start, at (0.1)), audio.getMagnitude (1, start, at (0.1)));
            peaks.push_back (20.0 * std::log10 (juce::jmax (peak, 1.0e-9)));
            first10.push_back (toDb (power (audio, start, at (0.01))));
            first100.push_back (toDb (power (audio, start, at (0.1))));
            centroids.push_back (centroidHz (audio, start, at (0.1), rate));
            // The transient: the first frame a quarter of the hit's peak.
            int onset = 0;
            while (onset < at (0.1)
                   && juce::jmax (std::abs (audio.getSample (0, start + onset)), std::abs (audio.getSample (1, start + onset))) < 0.25 * peak)
                ++onset;
            onsets.push_back (onset * 1000.0 / rate);
            if (i + 1 < strokes)
                r.correlation = juce::jmax (r.correlation, correlation (audio, start, at (0.05 + 2.0 * (i + 1)), at (correlationSeconds)));
        }
        r.peakDb = spread (peaks);
        r.first10msDb = spread (first10);
        r.first100msDb = spread (first100);
        r.brightness = *std::max_element (centroids.begin(), centroids.end()) / juce::jmax (1.0, *std::min_element (centroids.begin(), centroids.end()));
        r.onsetMs = spread (onsets);
        if (isRide (r.note))
        {
            std::vector<double> quarters;
            for (int i = settled; i < quarterNotes; ++i)
                quarters.push_back (toDb (power (audio, at (0.05 + 2.0 * strokes + 0.5 * i), at (0.5))));
            r.quarterNotesDb = spread (quarters);
        }
        results.push_back (r);
    }
    return results;
}

// One hit of each, velocity 100, from silence.
PercussionResult measurePercussion (const juce::File& bundle, int kit, double rate, juce::String& error)
{
    const auto at = [rate] (double seconds) { return (int) std::lround (seconds * rate); };
    const int timed[] = { 71, 72, 73, 74, 80, 81 };
    std::vector<std::vector<Hit>> lists;
    for (const auto note : timed)
        lists.push_back ({ { 0, 0, at (0.03) }, { note, 100, at (0.05) } });
    for (const auto note : { 40, 42, 44 })
        lists.push_back ({ { 0, 0, at (0.03) }, { note, 100, at (0.05) } });
    const auto renders = renderEach (bundle, kit, rate, lists, at (8.0), error);
    PercussionResult result;
    if (renders.size() != lists.size())
        return result;

    const auto window = at (0.01), start = at (0.05);
    for (size_t i = 0; i < std::size (timed); ++i)
    {
        const auto& audio = renders[i];
        std::vector<double> levels;
        for (int frame = start; frame + window <= audio.getNumSamples(); frame += window)
            levels.push_back (toDb (power (audio, frame, window)));
        const auto loudest = *std::max_element (levels.begin(), levels.end());
        size_t last = 0;
        for (size_t w = 0; w < levels.size(); ++w)
            if (levels[w] >= loudest - PercussionTargets::ringsDownDb)
                last = w;
        result.seconds[timed[i]] = (double) (last + 1) * window / rate;
    }

    const auto& snare = renders[std::size (timed)];
    const auto& closed = renders[std::size (timed) + 1];
    const auto& pedal = renders[std::size (timed) + 2];
    result.secondSnareCentroidHz = centroidHz (snare, start, at (0.1), rate);
    // The best match within 2 ms either way, so a recording moved a little still shows as itself.
    for (int lag = -at (0.002); lag <= at (0.002); ++lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < at (0.1); ++i)
            {
                const double x = closed.getSample (c, start + juce::jmax (0, lag) + i), y = pedal.getSample (c, start + juce::jmax (0, -lag) + i);
                ab += x * y;
                aa += x * x;
                bb += y * y;
            }
        if (aa > 0.0 && bb > 0.0)
            result.pedalCorrelation = juce::jmax (result.pedalCorrelation, ab / std::sqrt (aa * bb));
    }
    return result;
}

HiHatResult measureHiHat (const juce::File& bundle, int kit, double rate, juce::String& error)
{
    const auto at = [rate] (double seconds) { return (int) std::lround (seconds * rate); };
    const auto t0 = at (0.05), late = at (0.07);
    const Hit closed { 42, 105, t0 }, pedal { 44, 70, t0 }, open { 46, 100, t0 };
    const Hit closedLate { 42, 105, late }, pedalLate { 44, 70, late }, pedalController { 0, -1, late };
    enum
    {
        closedAlone,
        pedalAlone,
        closedThenPedal,
        pedalThenClosed,
        openAlone,
        closedLateAlone,
        pedalLateAlone,
        openThenClosed,
        openThenPedal,
        openThenController,
        numCases
    };
    const std::vector<std::vector<Hit>> cases {
        { closed },
        { pedal },
        { closed, pedal },
        { pedal, closed },
        { open },
        { closedLate },
        { pedalLate },
        { open, closedLate },
        { open, pedalLate },
        { open, pedalController },
    };
    const auto r = renderEach (bundle, kit, rate, cases, at (1.2), error);
    HiHatResult result;
    if ((int) r.size() != numCases)
        return result;

    const auto strokeLength = at (0.3);
    const auto together = [&] (int mix, int other, int alone, const char* what) {
        const auto change = std::abs (toDb (powerOfDifference (r[(size_t) mix], &r[(size_t) other], t0, strokeLength))
                                      - toDb (powerOfDifference (r[(size_t) alone], nullptr, t0, strokeLength)));
        if (change >= result.worstTogetherDb)
        {
            result.worstTogetherDb = change;
            result.worstTogether = what;
        }
    };
    together (closedThenPedal, pedalAlone, closedAlone, "closed hat struck before the pedal");
    together (closedThenPedal, closedAlone, pedalAlone, "pedal struck after the closed hat");
    together (pedalThenClosed, pedalAlone, closedAlone, "closed hat struck after the pedal");
    together (pedalThenClosed, closedAlone, pedalAlone, "pedal struck before the closed hat");

    const auto from = late + at (0.06), length = at (1.2) - from;
    const auto openLevel = toDb (powerOfDifference (r[openAlone], nullptr, from, length));
    const auto closedBy = [&] (int mix, const juce::AudioBuffer<float>* closer, const char* what) {
        const auto fall = openLevel - toDb (powerOfDifference (r[(size_t) mix], closer, from, length));
        if (fall <= result.leastClosedDb)
        {
            result.leastClosedDb = fall;
            result.leastClosed = what;
        }
    };
    closedBy (openThenClosed, &r[closedLateAlone], "the closed hat");
    closedBy (openThenPedal, &r[pedalLateAlone], "the pedal hat");
    closedBy (openThenController, nullptr, "the pedal controller");
    return result;
}

// Grooves the kit converter never levels on, 8 bars at 120 bpm each: a rock beat, a swung ride
// with ghost notes and feathered kick, and tom fills between crashes; then the demo groove, which
// the converter checks its levels on.
const char* grooveNames[] = { "rock", "jazz ride", "toms and cymbals", "demo" };
constexpr int demoGroove = 3;

std::vector<Hit> grooveHits (int groove, double rate)
{
    std::vector<Hit> hits;
    if (groove == demoGroove)
    {
        const auto track = demo::groove (demo::grooveBars);
        for (int i = 0; i < track.getNumEvents(); ++i)
            if (const auto& m = track.getEventPointer (i)->message; m.isNoteOn())
                hits.push_back ({ m.getNoteNumber(), m.getVelocity(), (int) std::lround (demo::tickSeconds (m.getTimeStamp()) * rate) });
        std::stable_sort (hits.begin(), hits.end(), [] (const Hit& x, const Hit& y) { return x.frame < y.frame; });
        return hits;
    }
    const double beat = 0.5;
    auto at = [&] (double beats, int note, int velocity) { hits.push_back ({ note, velocity, (int) std::lround ((0.5 + beats * beat) * rate) }); };
    for (int bar = 0; bar < 8; ++bar)
    {
        const double b = bar * 4.0;
        if (groove == 0)
        {
            for (int e = 0; e < 8; ++e)
                at (b + e * 0.5, 42, e % 2 == 0 ? 92 : 64);
            for (double k : { 0.0, 2.0, 2.5 })
                at (b + k, 36, 112);
            for (double sn : { 1.0, 3.0 })
                at (b + sn, 38, 116);
            if (bar % 4 == 0)
                at (b, 49, 108);
        }
        else if (groove == 1)
        {
            for (double r : { 0.0, 1.0, 1.0 + 2.0 / 3.0, 2.0, 3.0, 3.0 + 2.0 / 3.0 })
                at (b + r, 51, r == std::floor (r) ? 88 : 70);
            for (double p : { 1.0, 3.0 })
                at (b + p, 44, 72);
            for (double g : { 0.0 + 2.0 / 3.0, 2.0 + 2.0 / 3.0, 3.0 + 1.0 / 3.0 })
                at (b + g, 38, 34 + (bar % 3) * 4);
            for (int q = 0; q < 4; ++q)
                at (b + q, 36, 40);
            if (bar % 4 == 3)
                at (b + 3.0 + 2.0 / 3.0, 38, 96);
        }
        else
        {
            const int toms[] = { 50, 48, 47, 45, 43, 41 };
            at (b, bar % 2 == 0 ? 49 : 57, 110);
            at (b, 36, 110);
            for (int s = 0; s < 12; ++s)
                at (b + 1.0 + s * 0.25, toms[(s / 2) % 6], 96 + (s % 2) * 10);
            at (b + 2.0, bar % 2 == 0 ? 52 : 55, 100);
            at (b + 3.5, 36, 100);
        }
    }
    std::sort (hits.begin(), hits.end(), [] (const Hit& x, const Hit& y) { return x.frame < y.frame; });
    return hits;
}

KitResult measureKit (const juce::File& bundle, int kit, double rate, juce::String& error)
{
    KitResult result;
    std::vector<Hit> hits;
    double time = 0.5;
    auto add = [&] (int note, int velocity, double spacing) {
        hits.push_back ({ note, velocity, (int) std::lround (time * rate) });
        time += spacing;
    };

    // Sweeps and alternation: every velocity struck once per sequence position.
    std::map<int, std::vector<size_t>> firstHitOf; // note -> index of the first of its three hits, by velocity slot
    size_t sweepsEnd = 0;                          // the first hit after the sweeps
    for (const auto& piece : pieces)
    {
        if (! piece.sweep && sweepsEnd == 0)
            sweepsEnd = hits.size();
        std::vector<int> velocities;
        if (piece.sweep)
            for (int v = 1; v <= 127; ++v)
                velocities.push_back (v);
        else
            velocities.assign (std::begin (alternationVelocities), std::end (alternationVelocities));
        for (auto v : velocities)
        {
            firstHitOf[piece.note].push_back (hits.size());
            for (int r = 0; r < Targets::sequenceLength; ++r)
                add (piece.note, v, piece.sweep ? sweepSpacing : ringingSpacing);
        }
        time += 3.0; // the last, loudest hit's tail must not reach the next piece's softest
    }

    // Coverage, images and peaks: every GM drum note once, at full velocity.
    const auto coverageStart = hits.size();
    std::vector<size_t> coverageHits;
    for (int note = firstGmNote; note <= lastGmNote; ++note)
    {
        add (0, 0, 0.05);
        coverageHits.push_back (hits.size());
        add (note, 127, coverageSpacing);
    }
    const auto frames = (int) std::ceil ((time + 2.0) * rate);

    // What the converter says the recordings were (a key the plug-in does not read).
    const auto manifest = juce::JSON::parse (juce::File (juce::SystemStats::getEnvironmentVariable ("RBL_CONTENT_PATH", {}))
                                                 .getChildFile (kitIds[kit])
                                                 .getChildFile ("kit.json")
                                                 .loadFileAsString());
    if (const auto* rates = manifest["sourceRates"].getArray(); rates != nullptr && ! rates->isEmpty())
        result.recordedAboveImages = std::all_of (rates->begin(), rates->end(), [] (const juce::var& r) { return (double) r >= 48000.0; });
    // The files of its kick, snare and toms die away.
    if (const auto* regions = manifest["regions"].getArray(); regions != nullptr)
    {
        std::set<juce::String> files;
        for (const auto& region : *regions)
            if (std::find (std::begin (drumNotes), std::end (drumNotes), (int) region["note"]) != std::end (drumNotes))
                files.insert (region["file"].toString());
        const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("RBL_CONTENT_PATH", {})).getChildFile (kitIds[kit]);
        for (const auto& file : files)
            if (const auto end = endAgainstPeakDb (folder.getChildFile (file)); end > result.latestEndDb)
            {
                result.latestEndDb = end;
                result.latestEndFile = file;
            }
    }
    // How many positions each velocity of a note alternates between (the engine plays up to the
    // highest "rr" that holds it): with two, the first and third of three hits are the same one.
    std::map<int, std::array<int, 128>> positionsAt;
    if (const auto* regions = manifest["regions"].getArray(); regions != nullptr)
        for (const auto& region : *regions)
        {
            auto& positions = positionsAt.try_emplace ((int) region["note"]).first->second;
            for (int v = juce::jmax (1, (int) region["lo"]); v <= juce::jmin (127, (int) region["hi"]); ++v)
                positions[(size_t) v] = juce::jmax (positions[(size_t) v], (int) region["rr"]);
        }

    const auto audio = render (bundle, kit, rate, hits, frames, error);
    if (audio.getNumSamples() == 0)
        return result;

    const auto levelFrames = (int) std::lround (levelSeconds * rate);
    const auto correlationFrames = (int) std::lround (correlationSeconds * rate);
    for (const auto& piece : pieces)
    {
        auto& pr = result.pieces[piece.note];
        double loudestSoFar = -1000.0;
        for (auto first : firstHitOf[piece.note])
        {
            const auto v = hits[first].velocity;
            double sum = 0.0, low = 1.0e9, high = -1.0e9;
            for (int r = 0; r < Targets::sequenceLength; ++r)
            {
                const auto p = power (audio, hits[first + (size_t) r].frame, levelFrames);
                sum += p;
                pr.alternateDb[(size_t) v][(size_t) r] = toDb (p);
                low = juce::jmin (low, toDb (p));
                high = juce::jmax (high, toDb (p));
                // Neighbours in the alternation: the last of three hits against the first only
                // when three positions alternate.
                const auto found = positionsAt.find (piece.note);
                const auto positions = found != positionsAt.end() ? found->second[(size_t) v] : Targets::sequenceLength;
                if (r + 1 == Targets::sequenceLength && positions < Targets::sequenceLength)
                    continue;
                const auto other = hits[first + (size_t) ((r + 1) % Targets::sequenceLength)].frame;
                const auto c = correlation (audio, hits[first + (size_t) r].frame, other, correlationFrames);
                if (c > pr.worstCorrelation)
                {
                    pr.worstCorrelation = c;
                    pr.worstCorrelationVelocity = v;
                }
            }
            pr.levelDb[(size_t) v] = toDb (sum / Targets::sequenceLength);
            pr.worstSpreadDb = juce::jmax (pr.worstSpreadDb, high - low);
            pr.worstDropDb = juce::jmax (pr.worstDropDb, loudestSoFar - pr.levelDb[(size_t) v]);
            loudestSoFar = juce::jmax (loudestSoFar, pr.levelDb[(size_t) v]);
        }
    }

    const auto peakThreshold = juce::Decibels::decibelsToGain (-60.0f);
    for (auto i : coverageHits)
    {
        const auto length = juce::jmin ((int) std::lround (coverageSpacing * rate), audio.getNumSamples() - hits[i].frame);
        double left = 0.0, right = 0.0;
        for (int k = 0; k < length; ++k)
        {
            left += juce::square ((double) audio.getSample (0, hits[i].frame + k));
            right += juce::square ((double) audio.getSample (1, hits[i].frame + k));
        }
        result.sideDb[(size_t) hits[i].note] = left > 0.0 && right > 0.0 ? 10.0 * std::log10 (right / left) : 0.0;
        const auto peak = juce::jmax (audio.getMagnitude (0, hits[i].frame, length), audio.getMagnitude (1, hits[i].frame, length));
        if (peak < peakThreshold)
            result.silentNotes.push_back (hits[i].note);
        if (const auto db = (double) juce::Decibels::gainToDecibels (peak, -1000.0f); db > result.loudestHitDb)
        {
            result.loudestHitDb = db;
            result.loudestHitNote = hits[i].note;
        }
    }

    // Images: energy just above the band a 44.1 kHz recording holds, against the top octave, over
    // the sweeps of kick, snare and closed hat (pieces at their own pitch: a retuned piece, such as
    // a tom played a tone up, moves its real top octave up).
    const auto spectrum = powerSpectrum (audio, 0, hits[sweepsEnd > 0 ? sweepsEnd : coverageStart].frame, 4096);
    const auto nyquist = rate / 2.0;
    const auto imageLow = juce::jmin (22050.0, nyquist * 0.92);
    result.imageRejectionDb = toDb (bandPower (spectrum, rate, 16000.0, 20000.0)) - toDb (bandPower (spectrum, rate, imageLow, nyquist));

    result.hiHat = measureHiHat (bundle, kit, rate, error);
    if (error.isNotEmpty())
        return result;
    result.percussion = measurePercussion (bundle, kit, rate, error);
    if (error.isNotEmpty())
        return result;
    result.strokes = measureStrokes (bundle, kit, rate, error);
    if (error.isNotEmpty())
        return result;

    for (int g = 0; g < (int) std::size (grooveNames); ++g)
    {
        const auto hitsOfGroove = grooveHits (g, rate);
        const auto grooveAudio = render (bundle, kit, rate, hitsOfGroove, (int) std::ceil (hitsOfGroove.back().frame + 3.0 * rate), error);
        if (grooveAudio.getNumSamples() == 0)
            return result;
        result.grooves.push_back (kitconvert::measureLevels (grooveAudio, rate));
    }
    return result;
}

void drawResponse (const std::vector<KitResult>& kits, const juce::File& file)
{
    constexpr int panelWidth = 360, panelHeight = 300, margin = 46;
    const int sweepPieces = 3;
    juce::Image image (juce::Image::RGB, panelWidth * sweepPieces, panelHeight + 40, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff16181c));
    const juce::Colour colours[] = { juce::Colour (0xffe0a040), juce::Colour (0xff50b0e0), juce::Colour (0xffe05060), juce::Colour (0xff70d070) };

    for (int p = 0; p < sweepPieces; ++p)
    {
        const auto& piece = pieces[p];
        const juce::Rectangle<float> plot ((float) (p * panelWidth + margin), 30.0f, (float) (panelWidth - margin - 12), (float) (panelHeight - 70));
        auto x = [&] (int v) { return plot.getX() + plot.getWidth() * (float) (v - 1) / 126.0f; };
        auto y = [&] (double db) { return plot.getY() + plot.getHeight() * (float) juce::jlimit (0.0, 1.0, -db / 60.0); };

        g.setColour (juce::Colour (0xff30343a));
        for (int db = 0; db <= 60; db += 10)
            g.drawHorizontalLine ((int) y (-db), plot.getX(), plot.getRight());
        for (int v : { 1, 32, 64, 96, 127 })
            g.drawVerticalLine ((int) x (v), plot.getY(), plot.getBottom());

        g.setColour (juce::Colours::lightgrey);
        g.setFont (14.0f);
        g.drawText (juce::String (piece.name) + " (note " + juce::String (piece.note) + ")", (int) plot.getX(), 6, (int) plot.getWidth(), 20,
                    juce::Justification::centred);
        g.setFont (11.0f);
        for (int db = 0; db <= 60; db += 20)
            g.drawText (juce::String (-db) + " dB", (int) plot.getX() - margin, (int) y (-db) - 7, margin - 4, 14, juce::Justification::centredRight);
        for (int v : { 1, 32, 64, 96, 127 })
            g.drawText (juce::String (v), (int) x (v) - 15, (int) plot.getBottom() + 4, 30, 14, juce::Justification::centred);
        g.drawText ("velocity", (int) plot.getX(), (int) plot.getBottom() + 20, (int) plot.getWidth(), 14, juce::Justification::centred);

        for (size_t k = 0; k < kits.size(); ++k)
        {
            const auto found = kits[k].pieces.find (piece.note);
            if (found == kits[k].pieces.end())
                continue;
            const auto& levels = found->second.levelDb;
            juce::Path path;
            for (int v = 1; v <= 127; ++v)
            {
                const auto point = juce::Point<float> (x (v), y (levels[(size_t) v] - levels[127]));
                if (v == 1)
                    path.startNewSubPath (point);
                else
                    path.lineTo (point);
            }
            g.setColour (colours[k % 4]);
            g.strokePath (path, juce::PathStrokeType (2.0f));
        }
    }

    g.setFont (13.0f);
    for (size_t k = 0; k < kits.size() && k < 4; ++k)
    {
        g.setColour (colours[k]);
        g.drawText (juce::String ("- ") + kitNames[k], 40 + (int) k * 250, panelHeight + 8, 240, 20, juce::Justification::centredLeft);
    }

    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        throw std::runtime_error (("cannot write " + file.getFullPathName()).toStdString());
}

int run (const Arguments& args)
{
    const auto bundle = args.file ("--plugin");
    const auto picture = args.file ("--png");
    const double rate = args.number ("--rate", 48000.0, 22050.0, 192000.0);
    const int detailNote = args.integer ("--detail", -1, 0, 127);
    std::vector<int> kits;
    for (const auto& kit : args.all ("--kit"))
    {
        if (! kit.containsOnly ("0123") || kit.length() != 1)
            throw UsageError ("--kit takes 0..3, got \"" + kit.toStdString() + "\"");
        kits.push_back (kit.getIntValue());
    }

    if (bundle == juce::File())
        throw UsageError ("--plugin is required");

    useContentOption (args);

    if (kits.empty())
        kits = { 0, 1, 2, 3 };

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::vector<KitResult> results;
    juce::StringArray misses;
    std::cout << "| Kit | Piece | 37 vs 121 (dB) | 7 vs 127 (dB) | worst drop (dB) | alternate spread (dB) | 40 ms correlation |\n"
                 "|---|---|---|---|---|---|---|\n";
    for (auto kit : kits)
    {
        juce::String error;
        results.push_back (measureKit (bundle, kit, rate, error));
        if (error.isNotEmpty())
            throw Failure (error.toStdString());
        const auto& r = results.back();
        const juce::String name = kitNames[kit];
        for (const auto& piece : pieces)
        {
            const auto& p = r.pieces.at (piece.note);
            const auto ghost = p.levelDb[121] - p.levelDb[37];
            const auto soft = p.levelDb[127] - p.levelDb[7];
            std::cout << "| " << name << " | " << piece.name << " | "
                      << (piece.sweep ? juce::String (ghost, 1) + " | " + juce::String (soft, 1) + " | " + juce::String (p.worstDropDb, 1)
                                      : juce::String ("- | - | -"))
                      << " | " << juce::String (p.worstSpreadDb, 2) << " | " << juce::String (p.worstCorrelation, 4) << " |\n";
            const auto where = name + " " + piece.name + ": ";
            if (piece.sweep && ghost < Targets::ghostBelowBackbeatDb)
                misses.add (where + "velocity 37 only " + juce::String (ghost, 1) + " dB below 121");
            if (piece.sweep && soft < Targets::softestBelowFullDb)
                misses.add (where + "velocity 7 only " + juce::String (soft, 1) + " dB below 127");
            if (piece.sweep && p.worstDropDb > Targets::sweepDropDb)
                misses.add (where + "loudness falls by " + juce::String (p.worstDropDb, 1) + " dB as velocity rises");
            if (p.worstSpreadDb > Targets::alternateSpreadDb)
                misses.add (where + "alternates " + juce::String (p.worstSpreadDb, 1) + " dB apart");
            if (p.worstCorrelation >= Targets::alternateCorrelation)
                misses.add (where + "neighbouring equal hits correlate at " + juce::String (p.worstCorrelation, 4) + " (velocity "
                            + juce::String (p.worstCorrelationVelocity) + ")");
        }
        if (const auto detail = r.pieces.find (detailNote); detail != r.pieces.end())
            for (int v = 1; v <= 127; ++v)
                if (detail->second.levelDb[(size_t) v] != 0.0)
                {
                    std::cout << "  " << name << " note " << detailNote << " velocity " << v << ":";
                    for (auto db : detail->second.alternateDb[(size_t) v])
                        std::cout << " " << juce::String (db, 2);
                    std::cout << "\n";
                }

        juce::StringArray silent;
        for (auto note : r.silentNotes)
            silent.add (juce::String (note));
        std::cout << "| " << name << " | GM notes " << firstGmNote << "-" << lastGmNote << " sounding: "
                  << (lastGmNote - firstGmNote + 1 - (int) r.silentNotes.size()) << "/" << (lastGmNote - firstGmNote + 1)
                  << (silent.isEmpty() ? juce::String() : " (silent: " + silent.joinIntoString (" ") + ")")
                  << "; " << juce::String (juce::jmin (22050.0, rate / 2.0 * 0.92) / 1000.0, 2) << "-" << juce::String (rate / 2000.0, 2)
                  << " kHz " << juce::String (r.imageRejectionDb, 1) << " dB below 16-20 kHz at " << rate << " Hz"
                  << (r.recordedAboveImages ? " (recorded at 48 kHz: that band is the recording's own)" : "")
                  << "; loudest full-velocity hit " << juce::String (r.loudestHitDb, 1) << " dBFS (note " << r.loudestHitNote << ") | | | | | |\n";
        std::cout << "| " << name << " | hi-hat: closed hat and pedal on one frame, each within " << juce::String (r.hiHat.worstTogetherDb, 2)
                  << " dB of itself alone (" << r.hiHat.worstTogether << "); the open hat " << juce::String (r.hiHat.leastClosedDb, 1)
                  << " dB down from 60 ms after a closing stroke (" << r.hiHat.leastClosed << ") | | | | | |\n";
        for (const auto& s : r.strokes)
        {
            std::cout << "| " << name << " | " << s.name << " at the stroke: peaks " << juce::String (s.peakDb, 2) << " dB, first 10 ms "
                      << juce::String (s.first10msDb, 2) << " dB, first 100 ms " << juce::String (s.first100msDb, 2) << " dB, brightness x"
                      << juce::String (s.brightness, 2) << ", transients " << juce::String (s.onsetMs, 2) << " ms apart"
                      << (s.quarterNotesDb >= 0.0 ? ", quarter notes " + juce::String (s.quarterNotesDb, 2) + " dB" : juce::String())
                      << ", correlation " << juce::String (s.correlation, 4) << " | | | | | |\n";
            const auto where = name + " " + s.name + ": equal hits ";
            if (isCrash (s.note))
            {
                if (s.correlation >= Targets::alternateCorrelation)
                    misses.add (where + "correlate at " + juce::String (s.correlation, 4));
                continue;
            }
            if (s.first100msDb > Targets::strokeFirst100msSpreadDb)
                misses.add (where + "play their first 100 ms " + juce::String (s.first100msDb, 2) + " dB apart");
            if (s.brightness > Targets::strokeBrightnessRatio)
                misses.add (where + "differ " + juce::String (s.brightness, 2) + " times in brightness");
            if (s.peakDb > Targets::strokePeakSpreadDb)
                misses.add (where + "peak " + juce::String (s.peakDb, 2) + " dB apart");
            if (s.first10msDb > Targets::strokeFirst10msSpreadDb)
                misses.add (where + "play their first 10 ms " + juce::String (s.first10msDb, 2) + " dB apart");
            if (s.onsetMs > Targets::strokeOnsetSpreadMs)
                misses.add (where + "land " + juce::String (s.onsetMs, 2) + " ms apart");
            if (s.quarterNotesDb > Targets::rideQuarterSpreadDb)
                misses.add (where + "in quarter notes play " + juce::String (s.quarterNotesDb, 2) + " dB apart");
        }
        {
            const auto& p = r.percussion;
            const auto s = [&p] (int note) { return p.seconds.count (note) != 0 ? p.seconds.at (note) : 0.0; };
            std::cout << "| " << name << " | percussion: whistles 71/72 " << juce::String (s (71), 2) << " / " << juce::String (s (72), 2)
                      << " s, guiros 73/74 " << juce::String (s (73), 2) << " / " << juce::String (s (74), 2) << " s, triangles 80/81 "
                      << juce::String (s (80), 2) << " / " << juce::String (s (81), 2) << " s (to " << PercussionTargets::ringsDownDb
                      << " dB down); second snare 40 centroid " << juce::String (juce::roundToInt (p.secondSnareCentroidHz))
                      << " Hz; pedal hat 44 against closed hat 42: correlation " << juce::String (p.pedalCorrelation, 3) << " | | | | | |\n";
            for (const auto& [longNote, shortNote, what] : { std::make_tuple (74, 73, "long guiro"), std::make_tuple (72, 71, "long whistle") })
                if (s (longNote) < PercussionTargets::longOverShort * s (shortNote))
                    misses.add (name + ": the " + what + " " + juce::String (longNote) + " sounds " + juce::String (s (longNote), 2) + " s, the short one "
                                + juce::String (s (shortNote), 2) + " s");
            if (s (80) > PercussionTargets::muteTriangleAtMost)
                misses.add (name + ": the mute triangle 80 rings " + juce::String (s (80), 2) + " s");
            if (s (81) < PercussionTargets::openOverMute * s (80))
                misses.add (name + ": the open triangle 81 rings " + juce::String (s (81), 2) + " s, the mute one " + juce::String (s (80), 2) + " s");
            if (p.secondSnareCentroidHz < PercussionTargets::snareCentroidAtLeastHz)
                misses.add (name + ": the second snare 40 sounds like a tom (centroid " + juce::String (juce::roundToInt (p.secondSnareCentroidHz)) + " Hz)");
            if (p.pedalCorrelation >= PercussionTargets::pedalCorrelationBelow)
                misses.add (name + ": the pedal hat 44 is the closed hat's recording (correlation " + juce::String (p.pedalCorrelation, 3) + ")");
        }
        std::cout << "| " << name << " | kick, snare and tom files end at least " << juce::String (-r.latestEndDb, 1)
                  << " dB below their peak (" << r.latestEndFile << ") | | | | | |\n";
        if (r.latestEndDb > Targets::endBelowPeakDb)
            misses.add (name + ": " + r.latestEndFile + " ends only " + juce::String (-r.latestEndDb, 1) + " dB below its peak");
        if (r.hiHat.worstTogetherDb > Targets::togetherDb)
            misses.add (name + ": the " + r.hiHat.worstTogether + " on one frame plays " + juce::String (r.hiHat.worstTogetherDb, 1)
                        + " dB off itself alone");
        if (r.hiHat.leastClosedDb < Targets::closedHatDownDb)
            misses.add (name + ": the open hat closed by " + r.hiHat.leastClosed + " falls only " + juce::String (r.hiHat.leastClosedDb, 1) + " dB");
        if (! silent.isEmpty())
            misses.add (name + ": GM notes silent: " + silent.joinIntoString (" "));
        if (r.loudestHitDb > kitLevels::loudestHitAtMostDb)
            misses.add (name + ": note " + juce::String (r.loudestHitNote) + " at full velocity peaks at " + juce::String (r.loudestHitDb, 1) + " dBFS");
        if (rate == 48000.0 && ! r.recordedAboveImages && r.imageRejectionDb < Targets::imageRejectionDb)
            misses.add (name + ": images only " + juce::String (r.imageRejectionDb, 1) + " dB below 16-20 kHz");
    }

    // One stereo view, the drummer's seat: the closed hat on the left, floor tom and ride on the
    // right, every piece on the same side in every kit.
    std::cout << "\n| Note | " << juce::StringArray (kitNames, 4).joinIntoString (" | ") << " | spread |\n|---|---|---|---|---|---|\n";
    for (int note = firstGmNote; note <= lastGmNote; ++note)
    {
        double most = -1000.0, least = 1000.0;
        std::cout << "| " << note;
        for (const auto& r : results)
        {
            std::cout << " | " << juce::String (r.sideDb[(size_t) note], 1) << " dB";
            most = juce::jmax (most, r.sideDb[(size_t) note]);
            least = juce::jmin (least, r.sideDb[(size_t) note]);
        }
        std::cout << " | " << juce::String (most - least, 1) << " dB |\n";
        if (results.size() > 1 && most - least > Targets::panSpreadDb)
            misses.add ("note " + juce::String (note) + " sits " + juce::String (most - least, 1) + " dB apart between the kits (right against left)");
    }
    for (size_t k = 0; k < results.size(); ++k)
        for (const auto& [note, side, what] : { std::make_tuple (42, -1.0, "closed hat"), std::make_tuple (41, 1.0, "floor tom"),
                                                std::make_tuple (51, 1.0, "ride") })
            if (results[k].sideDb[(size_t) note] * side < Targets::sideDb)
                misses.add (juce::String (kitNames[kits[k]]) + ": the " + what + " is not on the " + (side < 0 ? "left" : "right") + " ("
                            + juce::String (results[k].sideDb[(size_t) note], 1) + " dB right against left)");

    // Levels on grooves the converter never saw, and on the demo groove: the kits within 1 LU of
    // each other, true peaks below -3 dBTP.
    std::cout << "\n| Groove | " << juce::StringArray (kitNames, 4).joinIntoString (" | ") << " | spread |\n|---|---|---|---|---|---|\n";
    for (size_t g = 0; g < std::size (grooveNames); ++g)
    {
        double loudest = -1000.0, quietest = 1000.0;
        std::cout << "| " << grooveNames[g];
        for (size_t k = 0; k < results.size(); ++k)
        {
            const auto& level = results[k].grooves[g];
            std::cout << " | " << juce::String (level.integratedLufs, 1) << " LUFS, " << juce::String (level.truePeakDb, 1) << " dBTP";
            loudest = juce::jmax (loudest, level.integratedLufs);
            quietest = juce::jmin (quietest, level.integratedLufs);
            if (level.truePeakDb > kitLevels::grooveTruePeakBelowDb)
                misses.add (juce::String (kitNames[kits[k]]) + ": the " + grooveNames[g] + " groove peaks at " + juce::String (level.truePeakDb, 1) + " dBTP");
        }
        std::cout << " | " << juce::String (loudest - quietest, 1) << " LU |\n";
        if (results.size() > 1 && loudest - quietest > kitLevels::kitSpreadAtMostLu)
            misses.add (juce::String ("the kits are ") + juce::String (loudest - quietest, 1) + " LU apart on the " + grooveNames[g] + " groove");
    }

    if (picture != juce::File() && results.size() == 4)
        drawResponse (results, picture);

    for (const auto& miss : misses)
        std::cout << "missed: " << miss << "\n";
    if (! misses.isEmpty())
        throw Failure (juce::String (misses.size()).toStdString() + " target(s) missed, the first: " + misses[0].toStdString());
    return 0;
}
} // namespace

Verb kitsVerb()
{
    return { "kits",
             "plays every kit as a drummer would and checks what makes it playable",
             "--plugin <Rumblet.vst3> [options]",
             "Plays the kits of the library through the instrument's bundle, effects at rest, and\n"
             "measures the velocity response of kick, snare and closed hat, how far alternating equal hits\n"
             "differ (also at the stroke), whether closed hat and pedal struck together both sound and\n"
             "still close the open hat, whether guiros, whistles and triangles sound as long as their\n"
             "instruments and the second snare and pedal hat are recordings of their own, which side of\n"
             "the stereo image each piece sits on, which General MIDI drum notes sound, how far\n"
             "playback's images sit below the top octave, how high full-velocity hits peak, how far below\n"
             "their peak kick, snare and tom files end, and how loud four grooves play. Prints tables and\n"
             "exits 1 when a kit misses a target.",
             {
                 { "--plugin", "<Rumblet.vst3>", "the instrument's bundle" },
                 { "--content", "<folder>", "the library to play, instead of the one the plug-in finds" },
                 { "--rate", "<Hz>", "the session's sample rate, 22050..192000, default 48000" },
                 { "--png", "<file.png>", "draws the velocity response of the four kits" },
                 { "--kit", "<0..3>", "only this kit (repeatable); default all four", true },
                 { "--detail", "<note>", "levels of every velocity and alternate of one note" },
             },
             0,
             0,
             run };
}
} // namespace rumblet
