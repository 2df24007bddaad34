// Renders the editor of both editions in a few states to PNG files, and times one timer tick
// plus a full repaint with the software renderer.
//
//     build/tools/snapshot/rumblet_snapshot docs            # writes docs/editor-*.png
//     build/tools/snapshot/rumblet_snapshot --time          # prints the cost of a tick + repaint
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

// A block lasts 10 ms, so the 50 blocks between kicks make half a second.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 480;

// Runs seconds of audio: kick notes every half second for the built-in drums, kick bursts on the
// drum input in the FX edition, and a bass sine on the sidechain.
void play (ProcessorRig& rig, double seconds, bool withBass)
{
    auto& processor = *rig.processor;
    const int channels = rig.bufferChannels();
    // The FX edition takes drums on channels 0 and 1 and the bass on 2 and 3; the other edition
    // has the bass on 0 and 1.
    const int bassChannel = processor.isFxEdition() ? 2 : 0;
    const auto pi = juce::MathConstants<double>::pi;
    juce::AudioBuffer<float> block (channels, blockSize);

    // Whole blocks: 0.2 s makes 20 and so a single kick at the start, 4 s makes 400 with eight
    // kicks.
    const int blocks = (int) (seconds * sampleRate / blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        block.clear();
        juce::MidiBuffer midi;
        const bool kickBlock = b % 50 == 0;

        for (int i = 0; i < blockSize; ++i)
        {
            // Counted from the start of the run and not of the block, so the sine has no jump at
            // block edges.
            const int frame = b * blockSize + i;

            if (withBass)
                for (int c = bassChannel; c < bassChannel + 2; ++c)
                    block.setSample (c, i, 0.3f * (float) std::sin (2.0 * pi * 55.0 * frame / sampleRate));

            if (processor.isFxEdition())
            {
                // Frames since the last kick, starting over every 24000. The burst is a 60 Hz sine
                // that begins at 0 and has decayed to about 37 % after 4000 frames, or 83 ms.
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

// One picture. prepare runs on the processor before the editor exists, arrange on the finished
// editor; an empty arrange is skipped, while prepare must be set, as it is called without a check.
struct Shot
{
    const char* file;
    bool fx;
    bool missingLibrary;
    std::function<void (ProcessorRig&)> prepare;
    std::function<void (RumbletEditor&)> arrange;
};

juce::Image render (RumbletEditor& editor)
{
    // No message loop runs here to fire the timer, so one tick is made by hand before painting.
    editor.timerCallback();
    juce::Image image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    editor.paintEntireComponent (g, true);
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // Without this an existing file would keep its bytes and the new picture would be appended
    // behind them.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

void timeTicks (RumbletEditor& editor)
{
    // One image serves all runs, so its allocation stays out of the times.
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

    // Sorting from index 20 keeps those first runs at the front, out of both figures. Of the 280
    // left, the median is ms[160] and the 95th percentile ms[286].
    std::sort (ms.begin() + 20, ms.end());  // the first ticks warm the glyph and image caches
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
    juce::File outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile ("docs");

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Any other argument names the output folder, taken from the working directory, and the
        // last one given counts.
        if (arg == "--time")
            timing = true;
        else
            outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
    }

    // Declared in this order so that HOME points into the folder before the library or a processor
    // is created, and so that on leaving the folder goes last.
    TemporaryFolder home;
    ScopedEnvironmentVariable scopedHome ("HOME", home.get().getFullPathName());
    TestLibrary library;
    writePlayingKits (library);
    // Nothing here creates this folder, so a processor given the path finds no library there.
    const auto missing = home.get().getChildFile ("no-library/Content").getFullPathName();

    const std::vector<Shot> shots {
        { "editor-ready.png", false, false,
          [] (ProcessorRig& rig)
          {
              setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
              restoreMeasurement (*rig.processor, -2.34f);
              setParameter (*rig.processor, rbl::params::reverbAmount.id, 5.0f);
              setParameter (*rig.processor, rbl::params::highShelfDb.id, -2.5f);
              setParameter (*rig.processor, rbl::params::balanceTrimDb.id, 1.5f);
              play (rig, 0.2, true);
          },
          {} },
        { "editor-library-unavailable.png", false, true,
          [] (ProcessorRig& rig)
          {
              setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
              play (rig, 0.2, false);
          },
          {} },
        { "editor-fx-external-drums.png", true, false,
          [] (ProcessorRig& rig)
          {
              setParameter (*rig.processor, rbl::params::autoKickBalance.id, 1.0f);
              setParameter (*rig.processor, rbl::params::reverbAmount.id, 3.0f);
              setParameter (*rig.processor, rbl::params::highShelfDb.id, 1.5f);
              play (rig, 4.0, true);
          },
          {} },
        { "editor-help-open.png", false, false,
          [] (ProcessorRig& rig) { play (rig, 0.1, false); },
          [] (RumbletEditor& editor) { editor.getHelpButton().onClick(); } },
        { "editor-fx-help-library.png", true, false,
          [] (ProcessorRig& rig) { play (rig, 0.1, false); },
          [] (RumbletEditor& editor)
          {
              // Calls the button's own handler, so the panel opens as it does on a click before
              // its third tab is chosen.
              editor.getHelpButton().onClick();
              editor.getHelpPanel()->getTabs().setCurrentTabIndex (2);
          } },
        { "editor-help-kestrune.png", false, false,
          [] (ProcessorRig& rig) { play (rig, 0.1, false); },
          [] (RumbletEditor& editor)
          {
              editor.getHelpButton().onClick();
              editor.getHelpPanel()->getTabs().setCurrentTabIndex (3);
          } },
    };

    outputFolder.createDirectory();
    bool ok = true;

    for (const auto& shot : shots)
    {
        // A new processor for each picture, so no setting carries over from the one before.
        ProcessorRig rig (library, shot.fx, shot.missingLibrary ? missing : juce::String());
        rig.prepare (sampleRate, blockSize);
        shot.prepare (rig);

        // Declared after the rig and so destroyed before it; an editor must not outlive its
        // processor.
        auto editor = std::make_unique<RumbletEditor> (*rig.processor);

        if (shot.arrange)
            shot.arrange (*editor);

        // With --time no picture is written, so the exit code is 0.
        if (timing)
        {
            std::cout << shot.file << "\n";
            timeTicks (*editor);
            continue;
        }

        const auto file = outputFolder.getChildFile (shot.file);
        // render() runs the tick first, so the labels printed below hold the text seen in the
        // picture.
        const bool written = writePng (render (*editor), file);
        std::cout << (written ? "wrote " : "FAILED ") << file.getFullPathName() << "  [" << editor->getStatusLabel().getText()
                  << " | " << editor->getCorrectionLabel().getText() << "]\n";
        // A failed file does not stop the others but makes the exit code 1.
        ok = ok && written;
    }

    return ok ? 0 : 1;
}
