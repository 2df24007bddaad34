#pragma once

#include "core/AudioChunk.h"
#include "dsp/Biquad.h"

#include <array>
#include <cstdint>

namespace rbl
{
// The analysis state the editor shows; the numbers are what the processor publishes.
enum class BalanceStatus : int
{
    autoOff = 0,
    waitingForBass = 1,
    waitingForKick = 2,
    learning = 3,
    ready = 4,
    relearnNeeded = 5
};

// The status line text of a status; any other value gives "Off".
const char* statusText (int status) noexcept;
const char* statusText (BalanceStatus status) noexcept;

// Measures the 30-180 Hz band of the kick against that of the bass sidechain while the user plays
// and learns one kick correction in dB (-6..+6) that puts the kick's median band power 3 dB below
// the bass's. A result is held until a relearn or an invalidation. A plain object of the audio
// thread: no locks, nothing allocated after construction.
class KickBalanceAnalyzer
{
public:
    KickBalanceAnalyzer() noexcept;

    // Restarts a running measurement for the rate (at least 8000 Hz); switches and the held
    // result stay.
    void prepare (double sampleRate) noexcept;

    // One frame: the uncorrected kick, the bass sidechain, whether a kick starts here, and whether
    // the frame counts at all (false while the transport stands still).
    void processFrame (float kickL, float kickR, float bassL, float bassR, bool onset, bool active) noexcept;

    // Follows the Auto Kick Balance switch.
    void setEnabled (bool on) noexcept;
    // Starts a new measurement while enabled; the held result stays in force until replaced.
    void relearn() noexcept;
    // Drops the held result and demands a relearn.
    void invalidate() noexcept;
    // Takes a measurement from saved state; returns whether it was accepted as valid.
    bool restore (float db, bool valid, bool needs) noexcept;

    BalanceStatus getStatus() const noexcept;
    float getProgress() const noexcept;

    // clang-format off
    bool isEnabled() const noexcept          { return enabled; }
    bool isMeasuring() const noexcept        { return measuring; }
    bool isLearnedValid() const noexcept     { return learnedValid; }
    bool getNeedsRelearn() const noexcept    { return needsRelearn; }
    float getLearnedDb() const noexcept      { return learnedDb; }
    // clang-format on

    static constexpr double highPassHz = 30.0;
    static constexpr double lowPassHz = 180.0;
    static constexpr double minimumSampleRate = 8000.0;
    static constexpr double bassBlockSeconds = 0.1;
    static constexpr double kickWindowSeconds = 0.25;
    static constexpr double attackSeconds = 0.05;
    static constexpr double minimumAttackSeconds = 0.025;
    static constexpr double attackWeight = 0.65;
    static constexpr double bodyWeight = 0.35;
    static constexpr double minimumLearnSeconds = 8.0;
    static constexpr int minimumBassBlocks = 30;
    static constexpr int minimumKickWindows = 8;
    static constexpr int resultCheckInterval = 512;
    static constexpr double bassFloor = 1e-6; // mean band power below which bass is silence
    static constexpr double kickFloor = 1e-8;
    static constexpr double targetDb = -3.0; // kick band relative to bass band
    static constexpr double correctionLimitDb = 6.0;
    static constexpr double bassFreshSeconds = 1.5; // status: bass or kick heard this recently
    static constexpr double kickFreshSeconds = 2.0;
    static constexpr int historySize = 64;

private:
    struct BandFilter
    {
        // High-pass left, high-pass right, low-pass left, low-pass right.
        Biquad highPass[2];
        Biquad lowPass[2];

        void design (double sampleRate) noexcept;
        double power (float left, float right) noexcept;
    };

    // A ring of the latest values; the valid entries are always 0..count-1.
    struct History
    {
        std::array<double, historySize> values {};
        int writeIndex = 0;
        int count = 0;

        void store (double value) noexcept;
        void clear() noexcept;
        double median() const noexcept;
    };

    struct KickWindow
    {
        bool open = false;
        int frames = 0;
        int attackFrames = 0;
        double attackSum = 0.0;
        int bodyFrames = 0;
        double bodySum = 0.0;
        double bassSum = 0.0;
    };

    void clearMeasurement() noexcept;
    void dropUnfinishedBlocks() noexcept;
    void closeKickWindow() noexcept;
    void checkResult() noexcept;

    double sampleRate = defaultSampleRate;

    bool enabled = false;
    bool measuring = false;
    bool learnedValid = false;
    bool needsRelearn = false;
    float learnedDb = 0.0f;

    BandFilter kickFilter;
    BandFilter bassFilter;

    std::int64_t framesLearning = 0;
    std::int64_t framesSinceBass = 0;
    std::int64_t framesSinceKick = 0;

    int bassBlockCount = 0;
    double bassBlockSum = 0.0;
    KickWindow window;

    History bassHistory;
    History kickHistory;

    // Frame counts derived from the rate.
    int bassBlockFrames = 0;
    int windowFrames = 0;
    int attackFrames = 0;
    int minimumAttackFrames = 0;
    std::int64_t minimumLearnFrames = 0;
    std::int64_t bassFreshFrames = 0;
    std::int64_t kickFreshFrames = 0;

    void updateFrameCounts() noexcept;
};
} // namespace rbl
