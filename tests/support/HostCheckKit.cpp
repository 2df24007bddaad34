// Writes a small synthetic Content folder for the VST3 host check: the default kit with a kick,
// a snare and a closed hi-hat as short FLAC files. The sounds are computed, not recorded, and
// the same on every run, so renders on different systems can be compared sample by sample.
//
//   rumblet_vst3host_kit CONTENT_FOLDER
#include "library/KitCatalog.h"
#include "support/LibraryTestKits.h"

#include <cmath>
#include <functional>
#include <iostream>

namespace
{
constexpr double rate = 48000.0;

// A fixed-seed generator: the noise must be identical wherever the kit is made.
struct Noise
{
    juce::uint32 state = 0x12345678u;

    float next()
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((double) (state >> 8) / 8388608.0 - 1.0);
    }
};

juce::var region (const juce::String& file, int note, int choke = 0)
{
    auto r = rbltest::TestLibrary::region (file, note);
    if (choke != 0)
        r.getDynamicObject()->setProperty ("choke", choke);
    return r;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " CONTENT_FOLDER\n";
        return 2;
    }

    const auto content = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const auto kit = content.getChildFile (rbl::KitCatalog::identity (rbl::KitCatalog::defaultIndex));
    kit.deleteRecursively();

    // Kick: a falling sine from 110 to 50 Hz.
    double phase = 0;
    std::vector<float> kick (14400);
    for (size_t i = 0; i < kick.size(); ++i)
    {
        const double t = (double) i / rate;
        phase += juce::MathConstants<double>::twoPi * (50.0 + 60.0 * std::exp (-t * 30.0)) / rate;
        kick[i] = (float) (0.9 * std::sin (phase) * std::exp (-t * 9.0));
    }

    Noise noise;
    std::vector<float> snare (9600), hat (2400);
    for (size_t i = 0; i < snare.size(); ++i)
    {
        const double t = (double) i / rate;
        snare[i] = (float) ((0.5 * noise.next() + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 185.0 * t)) * std::exp (-t * 22.0));
    }
    float previous = 0;
    for (size_t i = 0; i < hat.size(); ++i)
    {
        const float n = noise.next();
        hat[i] = (float) (0.4 * (n - previous) * std::exp (-(double) i / rate * 60.0));
        previous = n;
    }

    // Slightly different channels, so a swapped or duplicated channel shows in a comparison.
    const auto writeFlac = [] (const juce::File& file, size_t frames, const rbltest::SampleFunction& sample) {
        return rbltest::writeAudioFile (file, 2, (juce::int64) frames, rate, 24, sample);
    };

    const bool written = writeFlac (kit.getChildFile ("Audio/kick.flac"), kick.size(),
                                    [&] (int c, int i) { return kick[(size_t) i] * (c == 0 ? 1.0f : 0.9f); })
                      && writeFlac (kit.getChildFile ("Audio/snare.flac"), snare.size(),
                                    [&] (int c, int i) { return snare[(size_t) i] * (c == 0 ? 0.85f : 1.0f); })
                      && writeFlac (kit.getChildFile ("Audio/hat.flac"), hat.size(),
                                    [&] (int c, int i) { return hat[(size_t) ((i + c * 3) % (int) hat.size())]; });
    if (! written)
    {
        std::cerr << "cannot write the samples into " << kit.getFullPathName() << "\n";
        return 1;
    }

    auto manifest = rbltest::TestLibrary::manifest (rbl::KitCatalog::defaultIndex);
    for (const auto& r : { region ("Audio/kick.flac", 36), region ("Audio/snare.flac", 38), region ("Audio/hat.flac", 42, 1) })
        manifest.getProperty ("regions", {}).append (r);

    if (! rbltest::writeKitManifest (kit, manifest))
        return 1;

    std::cout << "test kit written to " << kit.getFullPathName() << "\n";
    return 0;
}
