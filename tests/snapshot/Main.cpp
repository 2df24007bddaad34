// Renders the editor of both editions in a few states to PNG files, and times one timer tick
// plus a full repaint with the software renderer.
//
//     build/tests/snapshot/rumblet_snapshot docs            # writes docs/editor-*.png
//     build/tests/snapshot/rumblet_snapshot --time          # prints the cost of a tick + repaint
//     build/tests/snapshot/rumblet_snapshot --compare A B   # the same pictures made on two systems
//
// Everything runs headless: the editor is painted into an image, never put on screen. The
// processors play a small library that the tool writes into a temporary folder, and HOME points
// into that folder too, so the user's own library and location file are never read or written.
#include "editor/RumbletEditor.h"
#include "processor/RumbletProcessor.h"
#include "support/EditorTestRig.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

namespace
{
using namespace rbltest;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;

// Runs seconds of audio: kick notes every half second for the built-in drums, kick bursts on the
// drum input in the FX edition, and a bass sine on the sidechain.
void play (ProcessorRig& rig, double seconds, bool withBass)
{
    auto& processor = *rig.processor;
    const int channels = rig.bufferChannels();
    const int bassChannel = processor.isFxEdition() ? 2 : 0;
    const auto pi = juce::MathConstants<double>::pi;
    juce::AudioBuffer<float> block (channels, blockSize);

    const int blocks = (int) (seconds * sampleRate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        juce::MidiBuffer midi;
        const bool kickBlock = b % 50 == 0;

        for (int i = 0; i < blockSize; ++i)
        {
            const int frame = b * blockSize + i;

            if (withBass)
                for (int c = bassChannel; c < bassChannel + 2; ++c)
                    block.setSample (c, i, 0.3f * (float) std::sin (2.0 * pi * 55.0 * frame / sampleRate));

            if (processor.isFxEdition())
            {
                const int sinceKick = frame % (50 * blockSize);
                const float kick = 0.8f * (float) std::exp (-sinceKick / 4000.0) * (float) std::sin (2.0 * pi * 60.0 * sinceKick / sampleRate);
                block.setSample (0, i, kick);
                block.setSample (1, i, kick);
            }
        }

        if (kickBlock && ! processor.isFxEdition())
            midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 110), 0);

        rig.process (block, midi);
    }
}

struct Shot
{
    const char* file;
    bool fx;
    bool missingLibrary;
    std::function<void (ProcessorRig&)> prepare;
    std::function<void (rbl::RumbletEditor&)> arrange;
};

juce::Image render (rbl::RumbletEditor& editor)
{
    editor.timerCallback();
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    editor.paintEntireComponent (g, true);
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

// Two systems paint the same editor: shapes and pictures must match exactly, text may only be
// smoothed differently (each system rasterises glyphs its own way). A moved or resized element,
// or text in another font, changes far more pixels, and by far more, than smoothing does.
bool comparePictures (const juce::File& reference, const juce::File& other)
{
    bool ok = true;
    for (const auto& first : reference.findChildFiles (juce::File::findFiles, false, "editor-*.png"))
    {
        const auto second = other.getChildFile (first.getFileName());
        const auto a = juce::ImageFileFormat::loadFrom (first);
        const auto b = juce::ImageFileFormat::loadFrom (second);
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        {
            std::cout << "FAILED " << first.getFileName() << ": missing, unreadable or another size\n";
            ok = false;
            continue;
        }

        int differing = 0, far = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                const auto d = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                           std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
                differing += d > 0 ? 1 : 0;
                far += d > 64 ? 1 : 0;
            }

        const auto pixels = (double) (a.getWidth() * a.getHeight());
        const bool same = differing <= pixels * 0.10 && far <= pixels * 0.01;
        std::cout << (same ? "same layout " : "FAILED ") << first.getFileName() << ": " << differing << " pixels differ ("
                  << juce::String (100.0 * differing / pixels, 2) << " %), " << far << " by more than a quarter of full scale ("
                  << juce::String (100.0 * far / pixels, 2) << " %)\n";
        ok = ok && same;
    }
    return ok;
}

void timeTicks (rbl::RumbletEditor& editor)
{
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    std::vector<double> ms;

    for (int i = 0; i < 300; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        editor.timerCallback();
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, true);
        }
        ms.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }

    std::sort (ms.begin() + 20, ms.end()); // the first ticks warm the glyph and image caches
    const auto median = ms[20 + (ms.size() - 20) / 2];
    const auto p95 = ms[20 + (ms.size() - 20) * 95 / 100];
    std::cout << "  tick + full repaint: median " << juce::String (median, 3) << " ms, 95th percentile "
              << juce::String (p95, 3) << " ms (" << ms.size() - 20 << " runs)\n";
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    bool timing = false;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::File outputFolder = cwd.getChildFile ("docs");

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--compare" && i + 2 < argc)
            return comparePictures (cwd.getChildFile (argv[i + 1]), cwd.getChildFile (argv[i + 2])) ? 0 : 1;
        if (arg == "--time")
            timing = true;
        else
            outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }

    TemporaryFolder home;
    ScopedEnvironmentVariable scopedHome ("HOME", home.get().getFullPathName());
    TestLibrary library;
    writePlayingKits (library);
    const auto missing = home.get().getChildFile ("no-library/Content").getFullPathName();

    const std::vector<Shot> shots {
        { "editor-ready.png", false, false, [] (ProcessorRig& rig) {
             setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
             restoreMeasurement (*rig.processor, -2.34f);
             setParameter (*rig.processor, rbl::params::reverbAmount.id, 5.0f);
             setParameter (*rig.processor, rbl::params::highShelfDb.id, -2.5f);
             setParameter (*rig.processor, rbl::params::balanceTrimDb.id, 1.5f);
             play (rig, 0.2, true);
         },
          {} },
        { "editor-library-unavailable.png", false, true, [] (ProcessorRig& rig) {
             setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
             play (rig, 0.2, false);
         },
          {} },
        { "editor-fx-external-drums.png", true, false, [] (ProcessorRig& rig) {
             setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
             setParameter (*rig.processor, rbl::params::reverbAmount.id, 3.0f);
             setParameter (*rig.processor, rbl::params::highShelfDb.id, 1.5f);
             play (rig, 4.0, true);
         },
          {} },
        // clang-format off
        { "editor-help-open.png", false, false,
          [] (ProcessorRig& rig) { play (rig, 0.1, false); },
          [] (rbl::RumbletEditor& editor) { editor.getHelpButton().onClick(); } },
        { "editor-fx-help-library.png", true, false,
          [] (ProcessorRig& rig) { play (rig, 0.1, false); },
          [] (rbl::RumbletEditor& editor)
          {
              editor.getHelpButton().onClick();
              editor.getHelpPanel()->getTabs().setCurrentTabIndex (2);
          } },
        { "editor-help-kestrune.png", false, false,
          [] (ProcessorRig& rig) { play (rig, 0.1, false); },
          [] (rbl::RumbletEditor& editor)
          {
        // clang-format on
              editor.getHelpButton().onClick();
              editor.getHelpPanel()->getTabs().setCurrentTabIndex (3); } },
    };

    outputFolder.createDirectory();
    bool ok = true;

    for (const auto& shot : shots)
    {
        ProcessorRig rig (library, shot.fx, shot.missingLibrary ? missing : juce::String());
        rig.prepare (sampleRate, blockSize);
        shot.prepare (rig);

        auto editor = std::make_unique<rbl::RumbletEditor> (*rig.processor);

        if (shot.arrange)
            shot.arrange (*editor);

        if (timing)
        {
            std::cout << shot.file << "\n";
            timeTicks (*editor);
            continue;
        }

        const auto file = outputFolder.getChildFile (shot.file);
        const bool written = writePng (render (*editor), file);
        std::cout << (written ? "wrote " : "FAILED ") << file.getFullPathName() << "  [" << editor->getStatusLabel().getText()
                  << " | " << editor->getCorrectionLabel().getText() << "]\n";
        ok = ok && written;
    }

    return ok ? 0 : 1;
}
