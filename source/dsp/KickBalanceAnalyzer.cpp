/*
 * Turns the kick and bass signals into one decibel correction, frame by frame. Counted frames fill
 * a running bass block and, from an onset on, a kick window; finished ones that are loud enough go
 * into two rings of recent powers. Once enough time, blocks and windows have been collected, the
 * medians of the rings are compared, the result is held and measuring stops. The flags enabled,
 * measuring, learnedValid and needsRelearn steer this path, and the status is read from them and
 * from the counters.
 */
#include "dsp/KickBalanceAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace rbl
{
const char* statusText (int status) noexcept
{
    switch (status)
    {
        // clang-format off
        case (int) BalanceStatus::autoOff:        return "Auto off";
        case (int) BalanceStatus::waitingForBass: return "Waiting for bass - check sidechain";
        case (int) BalanceStatus::waitingForKick: return "Waiting for kick - play drums";
        case (int) BalanceStatus::learning:       return "Learning - keep playing";
        case (int) BalanceStatus::ready:          return "Ready - adjust Trim if needed";
        case (int) BalanceStatus::relearnNeeded:  return "Relearn needed - click Relearn";
        default:                                  return "Off";
            // clang-format on
    }
}

const char* statusText (BalanceStatus status) noexcept
{
    return statusText ((int) status);
}

//==============================================================================
void KickBalanceAnalyzer::BandFilter::design (double rate) noexcept
{
    for (int channel = 0; channel < 2; ++channel)
    {
        highPass[channel].setHighPass (highPassHz, rate);
        // Cleared along with the redesign, so that nothing heard earlier rings on into a new
        // measurement.
        highPass[channel].clearState();
        lowPass[channel].setLowPass (lowPassHz, rate);
        lowPass[channel].clearState();
    }
}

// Mean square of the two channels after both filters: outputs 0.2 and 0 give 0.5 * 0.04 = 0.02. A
// non-finite sample goes in as 0, because a recursive filter would carry it in its states from
// then on.
double KickBalanceAnalyzer::BandFilter::power (float left, float right) noexcept
{
    const double xL = std::isfinite (left) ? left : 0.0;
    const double xR = std::isfinite (right) ? right : 0.0;
    const auto yL = lowPass[0].process (highPass[0].process (xL));
    const auto yR = lowPass[1].process (highPass[1].process (xR));
    return 0.5 * (yL * yL + yR * yR);
}

// Once the ring is full the oldest value is overwritten: the 65th goes to index 0 and count stays
// at 64.
void KickBalanceAnalyzer::History::store (double value) noexcept
{
    values[(size_t) writeIndex] = value;
    writeIndex = (writeIndex + 1) % historySize;
    count = std::min (count + 1, historySize);
}

void KickBalanceAnalyzer::History::clear() noexcept
{
    values.fill (0.0);
    writeIndex = 0;
    count = 0;
}

// Needs at least one stored value, since the even branch reads the entry before the middle. Only
// the first count entries are sorted; the rest are zeros that would pull the median down. The
// values 1, 2, 3, 10 give 2.5.
double KickBalanceAnalyzer::History::median() const noexcept
{
    // Sorted on a stack copy: the ring keeps its order.
    auto sorted = values;
    const auto end = sorted.begin() + count;
    std::sort (sorted.begin(), end);

    const auto half = (size_t) (count / 2);
    if (count % 2 != 0)
        return sorted[half];

    return 0.5 * (sorted[half - 1] + sorted[half]);
}

//==============================================================================
KickBalanceAnalyzer::KickBalanceAnalyzer() noexcept
{
    updateFrameCounts();
}

// Must run after each change of sampleRate. At 48000 Hz a bass block is 4800 frames, a kick window
// 12000, its attack 2400, the least attack 1200 and the least learning time 384000.
void KickBalanceAnalyzer::updateFrameCounts() noexcept
{
    bassBlockFrames = (int) (bassBlockSeconds * sampleRate);
    windowFrames = (int) (kickWindowSeconds * sampleRate);
    attackFrames = (int) (attackSeconds * sampleRate);
    minimumAttackFrames = (int) (minimumAttackSeconds * sampleRate);
    minimumLearnFrames = (std::int64_t) (minimumLearnSeconds * sampleRate);
    bassFreshFrames = (std::int64_t) (bassFreshSeconds * sampleRate);
    kickFreshFrames = (std::int64_t) (kickFreshSeconds * sampleRate);
}

void KickBalanceAnalyzer::prepare (double newSampleRate) noexcept
{
    // Written so that a rate that is not a number also gives the minimum.
    sampleRate = newSampleRate >= minimumSampleRate ? newSampleRate : minimumSampleRate;
    updateFrameCounts();
    // Comes last because the filters are designed from the sampleRate set above.
    clearMeasurement();
}

// Leaves the flags and learnedDb alone, so each caller decides whether measuring goes on and
// whether the old result holds.
void KickBalanceAnalyzer::clearMeasurement() noexcept
{
    kickFilter.design (sampleRate);
    bassFilter.design (sampleRate);

    framesLearning = 0;
    framesSinceBass = 0;
    framesSinceKick = 0;

    dropUnfinishedBlocks();

    bassHistory.clear();
    kickHistory.clear();
}

void KickBalanceAnalyzer::dropUnfinishedBlocks() noexcept
{
    bassBlockCount = 0;
    bassBlockSum = 0.0;
    window = {};
}

//==============================================================================
void KickBalanceAnalyzer::processFrame (float kickL, float kickR, float bassL, float bassR,
                                        bool onset, bool active) noexcept
{
    if (! enabled || ! measuring)
        return;

    // A stopped transport freezes the measurement; what was half collected is not trusted.
    if (! active)
    {
        // The counters and both histories stay as they are, so learning resumes where it paused,
        // but a cut-off kick window needs a new onset to open again.
        dropUnfinishedBlocks();
        return;
    }

    ++framesSinceKick;
    ++framesLearning;
    ++framesSinceBass;

    const auto k = kickFilter.power (kickL, kickR);
    const auto b = bassFilter.power (bassL, bassR);

    ++bassBlockCount;
    bassBlockSum += b;

    if (bassBlockCount >= bassBlockFrames)
    {
        const auto mean = bassBlockSum / bassBlockCount;

        // Quiet blocks are left out, so pauses in the bass do not lower its median;
        // framesSinceBass then keeps growing.
        if (mean > bassFloor)
        {
            bassHistory.store (mean);
            framesSinceBass = 0;
        }

        bassBlockCount = 0;
        bassBlockSum = 0.0;
    }

    if (onset)
    {
        // A new kick ends the previous window early. At 48000 Hz an onset 3000 frames after the
        // last leaves 2400 attack and 600 body frames, which can still count; one after 1000
        // frames leaves too little attack. The onset's own frame belongs to the new window.
        if (window.open)
            closeKickWindow();

        window.open = true;
    }

    if (window.open)
    {
        if (window.frames < attackFrames)
        {
            window.attackSum += k;
            ++window.attackFrames;
        }
        else
        {
            window.bodySum += k;
            ++window.bodyFrames;
        }

        ++window.frames;
        window.bassSum += b;

        if (window.frames >= windowFrames)
            closeKickWindow();
    }

    // The medians need sorting, so they are taken only now and then. At 44100 Hz the minimum is
    // 352800 frames, and the first multiple of 512 to reach it is 353280.
    if (framesLearning % resultCheckInterval == 0
        && framesLearning >= minimumLearnFrames
        && bassHistory.count >= minimumBassBlocks
        && kickHistory.count >= minimumKickWindows)
    {
        checkResult();
    }
}

void KickBalanceAnalyzer::closeKickWindow() noexcept
{
    // A kick counts only when enough of its attack was heard and bass sounded with it.
    if (window.attackFrames >= minimumAttackFrames && window.frames > 0)
    {
        const auto attack = window.attackSum / window.attackFrames;
        // With no body frames the attack stands in for both parts, and as the weights add up to 1
        // the level is then the attack itself.
        const auto body = window.bodyFrames > 0 ? window.bodySum / window.bodyFrames : attack;
        const auto level = attackWeight * attack + bodyWeight * body;

        if (level > kickFloor && window.bassSum / window.frames > bassFloor)
        {
            kickHistory.store (level);
            framesSinceKick = 0;
        }
    }

    // Rejected windows are reset too, which also closes them until the next onset.
    window = {};
}

// Leaving early keeps measuring on, so a later check tries again with newer values.
void KickBalanceAnalyzer::checkResult() noexcept
{
    const auto bass = bassHistory.median();
    const auto kick = kickHistory.median();

    if (! (bass > bassFloor && kick > kickFloor))
        return;

    // Equal medians give -3 dB; a bass median four times the kick's gives 6.02 - 3 = 3.02 dB. A
    // hundred times gives 17 dB, which is limited to 6 below.
    const auto db = 10.0 * std::log10 (bass / kick) + targetDb;

    if (! std::isfinite (db))
        return;

    measuring = false;
    learnedValid = true;
    needsRelearn = false;
    learnedDb = (float) std::clamp (db, -correctionLimitDb, correctionLimitDb);
}

//==============================================================================
void KickBalanceAnalyzer::setEnabled (bool on) noexcept
{
    if (on == enabled)
        return;

    enabled = on;

    if (on)
    {
        // A held result is used again at once, and a demanded relearn waits for relearn(); only
        // with neither does switching on start a measurement.
        if (! learnedValid && ! needsRelearn)
        {
            clearMeasurement();
            measuring = true;
            needsRelearn = false;
        }
    }
    else
    {
        // The partial measurement stays until measuring starts again.
        measuring = false;
    }
}

void KickBalanceAnalyzer::relearn() noexcept
{
    if (! enabled)
        return;

    clearMeasurement();
    measuring = true;
    needsRelearn = false;
}

// Works while disabled too. With needsRelearn set, switching on does not start measuring.
void KickBalanceAnalyzer::invalidate() noexcept
{
    learnedValid = false;
    needsRelearn = true;
    learnedDb = 0.0f;
    measuring = false;
    clearMeasurement();
}

bool KickBalanceAnalyzer::restore (float db, bool valid, bool needs) noexcept
{
    clearMeasurement();

    // A value such as 7.5 dB is refused even if marked valid; the correction becomes 0 and, when
    // enabled and no relearn is asked for, measuring starts afresh.
    learnedValid = valid && std::isfinite (db) && std::abs (db) <= (float) correctionLimitDb;
    learnedDb = learnedValid ? db : 0.0f;
    needsRelearn = needs;
    measuring = enabled && ! learnedValid && ! needs;
    return learnedValid;
}

//==============================================================================
BalanceStatus KickBalanceAnalyzer::getStatus() const noexcept
{
    if (! enabled)
        return BalanceStatus::autoOff;

    // Tested before the held result, because restore() can leave both flags set.
    if (needsRelearn)
        return BalanceStatus::relearnNeeded;

    if (! measuring && learnedValid)
        return BalanceStatus::ready;

    // The count is tested as well because clearing sets framesSinceBass to 0, which alone would
    // look like bass just heard.
    if (bassHistory.count > 0 && framesSinceBass <= bassFreshFrames)
    {
        const bool kickHeard = kickHistory.count > 0 && framesSinceKick <= kickFreshFrames;
        return kickHeard ? BalanceStatus::learning : BalanceStatus::waitingForKick;
    }

    return BalanceStatus::waitingForBass;
}

float KickBalanceAnalyzer::getProgress() const noexcept
{
    if (! measuring)
        return learnedValid ? 1.0f : 0.0f;

    // The slowest of the three requirements decides: half the time, all bass blocks and 2 of 8
    // kicks give 0.25.
    const auto progress = std::min ({ 1.0,
                                      (double) framesLearning / (minimumLearnSeconds * sampleRate),
                                      bassHistory.count / (double) minimumBassBlocks,
                                      kickHistory.count / (double) minimumKickWindows });
    return (float) progress;
}
} // namespace rbl
