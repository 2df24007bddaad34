// The rumblet program as a shell script meets it: run as a separate process, judged by its exit
// status, its stdout and stderr, and the files it writes.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare environ. It is handed to the child below, so the
// program runs with the tests' own environment, RBL_CONTENT_PATH included.
extern char** environ;

namespace
{
// What one run left behind. An exitCode of -1 means that the program did not start or did not exit
// normally, for example because a signal ended it; no test expects that value, so a check of the
// status fails.
struct ProgramRun
{
    int exitCode = -1;
    juce::String out, err;
    // The peak from ru_maxrss, which Linux counts in KiB.
    long maxResidentKiB = 0;
};

// Blank lines are dropped, so the size of the result is the number of messages and a final newline
// does not add one.
juce::StringArray linesOf (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text.trimEnd());
    lines.removeEmptyStrings();
    return lines;
}

// Starts the program, waits for it to end and collects what it wrote. Its streams go to files in
// folder instead of pipes, so a long output cannot block the child on a full pipe while this
// process waits.
ProgramRun runRumblet (const juce::StringArray& args, const juce::File& folder)
{
    // This only finds a free name; the file comes into being when the child opens it.
    const auto outFile = folder.getNonexistentChildFile ("stdout", ".txt");
    const auto errFile = folder.getNonexistentChildFile ("stderr", ".txt");

    std::vector<std::string> words { RUMBLET_PROGRAM };
    for (const auto& a : args)
        words.push_back (a.toStdString());
    // argv points into the strings of words, so words must be complete first: another push_back
    // could move the strings and leave these pointers dangling.
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back (w.data());
    // The argument list has no count; a null pointer marks its end.
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Descriptors 1 and 2 are stdout and stderr. The files are opened in the child before the
    // program starts, so the test's own streams stay as they are.
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    ProgramRun run;
    pid_t pid = 0;
    // The result is an error number, not -1 with errno. The path is used as given, without a
    // search through PATH.
    const auto spawned = posix_spawn (&pid, RUMBLET_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return run;

    int status = 0;
    rusage usage {};
    // wait4 reports the usage of this one child. getrusage for all children would give the largest
    // peak of any run so far, which would spoil the comparison of two renders.
    if (wait4 (pid, &status, 0, &usage) == pid && WIFEXITED (status))
        run.exitCode = WEXITSTATUS (status);
    run.maxResidentKiB = usage.ru_maxrss;
    run.out = outFile.loadFileAsString();
    run.err = errFile.loadFileAsString();
    // Both files are in memory by now; removing them leaves the folder with just what the program
    // itself wrote.
    outFile.deleteFile();
    errFile.deleteFile();
    return run;
}

// Reads the whole file into memory. If it cannot be opened as WAV, the buffer is empty and rate
// keeps the caller's value, so a length check then sees 0 frames.
juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Gives each test a temporary folder of its own with the click recording in it. googletest builds
// a new fixture for every test and every row of commandCases, so no file of one can be mistaken
// for the output of another.
class RumbletProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile picks an unused name but creates nothing, hence the createDirectory after
        // it. If an assertion in SetUp fails, googletest skips the test's body.
        folder = juce::File::createTempFile ("rumblet-cli");
        ASSERT_TRUE (folder.createDirectory());
        // A half-second drum recording for the FX edition: one full-scale click at 0.1 s.
        impulse = folder.getChildFile ("click.wav");
        // At the 48000 Hz given to the writer, 24000 frames make the half second and frame 4800 is
        // 0.1 s. The length tests count from these 24000 frames, so a change here changes their
        // expected values.
        juce::AudioBuffer<float> audio (2, 24000);
        audio.clear();
        audio.setSample (0, 4800, 1.0f);
        audio.setSample (1, 4800, 1.0f);
        juce::WavAudioFormat wav;
        // The writer is destroyed at the end of SetUp, which completes the WAV header and closes
        // the file before a test hands it to the program.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (impulse.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Fills in {instrument}, {fx}, {dir} and {click}.
    juce::StringArray expand (std::vector<const char*> args) const
    {
        // The marks are replaced inside longer words too: "{dir}/out.wav" becomes a path in this
        // test's folder, and "--help" passes through unchanged.
        juce::StringArray result;
        for (const auto* a : args)
            result.add (juce::String (a)
                            .replace ("{instrument}", RUMBLET_BUNDLE)
                            .replace ("{fx}", RUMBLET_FX_BUNDLE)
                            .replace ("{dir}", folder.getFullPathName())
                            .replace ("{click}", impulse.getFullPathName()));
        return result;
    }

    ProgramRun rumblet (std::vector<const char*> args) const { return runRumblet (expand (args), folder); }

    // The FX edition rendering the click, its own drums off, with the given extra options.
    ProgramRun renderClick (std::vector<const char*> extra, const char* out = "{dir}/click-out.wav") const
    {
        // The built-in drums must be off, as the tests have no library and the render would
        // otherwise end with status 1. The extra options follow these, and --set may appear again
        // among them. Another output path goes through out, not through extra.
        auto args = expand ({ "render", "--plugin", "{fx}", "--drums", "{click}", "--set", "internalDrums=0", "--out", out });
        args.addArray (expand (extra));
        return runRumblet (args, folder);
    }

    juce::File folder, impulse;
};

// One command line and the status it must end with. The status also selects the further checks on
// stdout, stderr and the output file.
struct CommandCase
{
    // Becomes part of the test's name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    std::vector<const char*> args;
    int exitCode;
};

// Help and misuse: help on stdout with status 0; a wrong command line gives one line on stderr,
// nothing on stdout and status 2; a failure one line on stderr and status 1, leaving no output file.
const CommandCase commandCases[] = {
    { "Help", { "--help" }, 0 },
    { "ShortHelp", { "-h" }, 0 },
    { "RenderHelp", { "render", "--help" }, 0 },
    { "RenderHelpAmongOtherOptions", { "render", "--plugin", "{fx}", "--help" }, 0 },
    { "InspectHelp", { "inspect", "--help" }, 0 },
    { "DemoHelp", { "demo", "--help" }, 0 },
    { "LevelsHelp", { "levels", "--help" }, 0 },
    { "KitsHelp", { "kits", "--help" }, 0 },
    { "Version", { "--version" }, 0 },
    { "NoVerb", {}, 2 },
    { "UnknownVerb", { "bake" }, 2 },
    { "UnknownOptionBeforeVerb", { "--bake" }, 2 },
    { "UnknownOption", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--bake" }, 2 },
    { "OptionWithoutValue", { "render", "--plugin", "{fx}", "--out" }, 2 },
    { "MissingOut", { "render", "--plugin", "{fx}" }, 2 },
    { "RateNotANumber", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--rate", "fast" }, 2 },
    { "RateOutOfRange", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--rate", "100" }, 2 },
    { "BitsNotOffered", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--bits", "20" }, 2 },
    { "SecondsAndTail", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--seconds", "1", "--tail", "1" }, 2 },
    { "SetWithoutValue", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--set", "kit" }, 2 },
    { "SetAtWithoutTime", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--set-at", "kit=1" }, 2 },
    { "SetAtTimeNotANumber", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--set-at", "soon:kit=1" }, 2 },
    { "SetAtNegativeTime", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--set-at", "-1:kit=1" }, 2 },
    { "SetAtWithoutValue", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "--set-at", "1:kit" }, 2 },
    { "OptionTwice", { "render", "--plugin", "{fx}", "--plugin", "{fx}", "--out", "{dir}/out.wav" }, 2 },
    { "StrayArgument", { "render", "--plugin", "{fx}", "--out", "{dir}/out.wav", "extra" }, 2 },
    { "SwitchWithValue", { "inspect", "--json=yes", "{fx}" }, 2 },
    { "InspectNothing", { "inspect" }, 2 },
    { "DemoNoFolder", { "demo" }, 2 },
    { "DemoTwoFolders", { "demo", "{dir}/a", "{dir}/b" }, 2 },
    { "LevelsNoPlugin", { "levels" }, 2 },
    { "KitsNoPlugin", { "kits" }, 2 },
    { "KitsKitOutOfRange", { "kits", "--plugin", "{instrument}", "--kit", "4" }, 2 },
    { "KitsRateOutOfRange", { "kits", "--plugin", "{instrument}", "--rate", "8000" }, 2 },
    { "RenderMissingBundle", { "render", "--plugin", "{dir}/none.vst3", "--out", "{dir}/out.wav" }, 1 },
    { "RenderMissingRecording", { "render", "--plugin", "{fx}", "--drums", "{dir}/none.wav", "--out", "{dir}/out.wav" }, 1 },
    { "RenderMissingMidi", { "render", "--plugin", "{instrument}", "--midi", "{dir}/none.mid", "--out", "{dir}/out.wav" }, 1 },
    { "RenderUnknownParameter", { "render", "--plugin", "{fx}", "--set", "loudness=11", "--out", "{dir}/out.wav" }, 1 },
    { "RenderBadParameterValue", { "render", "--plugin", "{fx}", "--set", "kit=99", "--out", "{dir}/out.wav" }, 1 },
    { "RenderSetAtUnknownParameter", { "render", "--plugin", "{fx}", "--set-at", "0.1:loudness=11", "--out", "{dir}/out.wav" }, 1 },
    { "RenderSetAtBadValue", { "render", "--plugin", "{fx}", "--set-at", "0.1:kit=99", "--out", "{dir}/out.wav" }, 1 },
    { "RenderUnwritableOutput", { "render", "--plugin", "{fx}", "--out", "/proc/rumblet/out.wav" }, 1 },
    { "RenderUnwritableState", { "render", "--plugin", "{fx}", "--seconds", "0.1", "--out", "{dir}/ok.wav", "--save-state", "/proc/rumblet/s" }, 1 },
    { "InspectMissingBundle", { "inspect", "{dir}/none.vst3" }, 1 },
    { "DemoUnwritableFolder", { "demo", "/proc/rumblet" }, 1 },
    { "LevelsNoLibrary", { "levels", "--plugin", "{instrument}", "--content", "{dir}" }, 1 },
    { "KitsNoLibrary", { "kits", "--plugin", "{instrument}", "--content", "{dir}", "--kit", "3" }, 1 },
    { "KitsMissingLibraryFolder", { "kits", "--plugin", "{instrument}", "--content", "{dir}/none" }, 1 },
    // The tests' library folder does not exist: built-in drums cannot sound.
    { "RenderWithoutItsKit", { "render", "--plugin", "{instrument}", "--seconds", "0.1", "--out", "{dir}/out.wav" }, 1 },
    { "RenderFxDrumsWithoutTheirKit", { "render", "--plugin", "{fx}", "--set", "internalDrums=On", "--seconds", "0.1", "--out", "{dir}/out.wav" }, 1 },
};

class RumbletCommands : public RumbletProgram, public ::testing::WithParamInterface<CommandCase>
{
};

TEST_P (RumbletCommands, ExitStatusAndOutputs)
{
    const auto& c = GetParam();
    const auto run = rumblet (c.args);

    // Fatal, because the checks below are chosen by the expected status and would only add noise
    // after a wrong one. The message carries both outputs, since the files that held them are
    // gone.
    ASSERT_EQ (run.exitCode, c.exitCode) << "stdout:\n"
                                         << run.out << "stderr:\n"
                                         << run.err;

    if (c.exitCode == 0)
    {
        // The second form is for the Version row; the help rows must begin with the usage line.
        EXPECT_TRUE (run.out.startsWith ("usage: rumblet") || run.out.startsWith ("rumblet 1.")) << run.out;
        EXPECT_TRUE (run.err.isEmpty()) << run.err;
        return;
    }

    const auto errLines = linesOf (run.err);
    // Fatal, because the next check reads the first line.
    ASSERT_EQ (errLines.size(), 1) << run.err;
    EXPECT_TRUE (errLines[0].startsWith ("rumblet")) << errLines[0];
    // A run that ends with status 1 may have something on stdout: inspect --json still prints its
    // report when one of the bundles is bad.
    if (c.exitCode == 2)
    {
        EXPECT_TRUE (run.out.isEmpty()) << run.out;
    }
    // Looks for this one name, so a row whose output file matters has to write to {dir}/out.wav.
    EXPECT_FALSE (folder.getChildFile ("out.wav").exists()) << "a failed render left its file";
}

// The name function lets a failure show up as Cases/RumbletCommands.ExitStatusAndOutputs/NoVerb
// instead of with a row number, and a single row can be run with a filter on that name.
INSTANTIATE_TEST_SUITE_P (Cases, RumbletCommands, ::testing::ValuesIn (commandCases),
                          [] (const ::testing::TestParamInfo<CommandCase>& p) { return std::string (p.param.name); });

TEST_F (RumbletProgram, VerbHelpListsEveryOption)
{
    const auto run = rumblet ({ "render", "--help" });
    for (const auto* option : { "--plugin", "--out", "--midi", "--drums", "--bass", "--tail", "--seconds", "--max-tail", "--set", "--set-at", "--allow-missing-kit", "--progress" })
        EXPECT_TRUE (run.out.contains (option)) << option;
}

TEST_F (RumbletProgram, ProgressOnlyWhenAskedOrOnATerminal)
{
    // stderr goes to a file here, not to a terminal, so without --progress nothing may appear on
    // it.
    const auto quiet = renderClick ({ "--seconds", "0.2" });
    ASSERT_EQ (quiet.exitCode, 0) << quiet.err;
    EXPECT_TRUE (quiet.err.isEmpty()) << quiet.err;
    EXPECT_TRUE (quiet.out.startsWith ("Output: ")) << quiet.out;

    const auto asked = renderClick ({ "--seconds", "0.2", "--progress" });
    ASSERT_EQ (asked.exitCode, 0) << asked.err;
    EXPECT_TRUE (asked.err.contains ("Rendering")) << asked.err;
    // Both runs write to the same path, so their stdout must match exactly: progress belongs on
    // stderr and must not disturb a script that reads the result.
    EXPECT_EQ (asked.out, quiet.out);
}

TEST_F (RumbletProgram, InspectJsonDescribesBothEditions)
{
    const auto run = rumblet ({ "inspect", "--json", "{instrument}", "{fx}" });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    const auto report = juce::JSON::parse (run.out);
    ASSERT_TRUE (report.isArray()) << run.out.substring (0, 200);
    // The reports are read by index below, so there must be one for each bundle, in the order of
    // the command line.
    ASSERT_EQ (report.size(), 2);

    const char* names[] = { "Rumblet", "Rumblet FX" };
    const char* kinds[] = { "instrument", "effect" };
    for (int i = 0; i < 2; ++i)
    {
        const auto plugin = report[i]["plugin"];
        EXPECT_EQ (plugin["name"].toString(), names[i]);
        EXPECT_EQ (plugin["kind"].toString(), kinds[i]);
        EXPECT_GT (plugin["parameters"].size(), 6);
        EXPECT_GE (plugin["outputBuses"].size(), 1);
        // A VST3 factory usually lists the audio component and its edit controller as separate
        // classes, which makes two.
        EXPECT_GE (report[i]["factory"]["classes"].size(), 2);
        EXPECT_FALSE (report[i].hasProperty ("error"));
    }
    // The text form tells the same.
    const auto text = rumblet ({ "inspect", "{fx}" });
    EXPECT_TRUE (text.out.contains ("Name: Rumblet FX")) << text.out.substring (0, 300);
}

TEST_F (RumbletProgram, InspectJsonReportsABadBundleAndKeepsTheGoodOne)
{
    // The bad bundle comes first, so the good one is reported only if the program carries on after
    // an error.
    const auto run = rumblet ({ "inspect", "--json", "{dir}/none.vst3", "{fx}" });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (linesOf (run.err).size(), 1) << run.err;

    const auto report = juce::JSON::parse (run.out);
    ASSERT_EQ (report.size(), 2) << run.out.substring (0, 200);
    EXPECT_TRUE (report[0].hasProperty ("error"));
    EXPECT_EQ (report[1]["plugin"]["name"].toString(), "Rumblet FX");
}

// A render whose kit does not load says which kit, where and why; one that means it renders
// without.
TEST_F (RumbletProgram, AMissingKitFailsTheRenderUnlessAllowed)
{
    // The kit is given by its name here, and the message must repeat that name in quotes.
    const auto failed = rumblet ({ "render", "--plugin", "{instrument}", "--set", "kit=Live Raw", "--seconds", "0.1", "--out", "{dir}/out.wav" });
    ASSERT_EQ (failed.exitCode, 1) << failed.err;
    // The child inherits this variable, so the folder named in its message must be the one read
    // here.
    const auto folderName = juce::SystemStats::getEnvironmentVariable ("RBL_CONTENT_PATH", {});
    EXPECT_TRUE (failed.err.contains ("kit \"Live Raw\" did not load from " + folderName + ": Content missing or incompatible")) << failed.err;

    const auto allowed = rumblet ({ "render", "--plugin", "{instrument}", "--allow-missing-kit", "--seconds", "0.1", "--out", "{dir}/out.wav" });
    EXPECT_EQ (allowed.exitCode, 0) << allowed.err;
    EXPECT_TRUE (folder.getChildFile ("out.wav").existsAsFile());
}

TEST_F (RumbletProgram, DemoWritesItsMaterial)
{
    // A rate other than the 48000 Hz used elsewhere in these tests, so that ignoring --rate would
    // show.
    const auto run = rumblet ({ "demo", "{dir}/demo", "--rate", "44100" });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    double rate = 0.0;
    const auto bass = readWav (folder.getChildFile ("demo/bass.wav"), rate);
    EXPECT_EQ (rate, 44100.0);
    // A peak above 0.1 shows that the file holds sound and not just a valid header.
    EXPECT_GT (bass.getMagnitude (0, bass.getNumSamples()), 0.1f);
    EXPECT_TRUE (folder.getChildFile ("demo/groove.mid").existsAsFile());
    EXPECT_TRUE (folder.getChildFile ("demo/hits.mid").existsAsFile());
}

// How long a render lasts: fixed by --seconds or --tail, or else until the output has stayed
// below -90 dBFS for 100 ms after the inputs end, and not a frame later.
TEST_F (RumbletProgram, FixedLengthsAreExact)
{
    struct Case
    {
        // The frames follow from 48000 Hz: 0.75 s is 36000, and a tail of 0.25 s adds 12000 to the
        // 24000 of the click. The first three cases give no --rate and must still come out at that
        // rate. The last one shows that the block size does not change the length.
        std::vector<const char*> options;
        int frames;
    };
    const Case cases[] = {
        { { "--seconds", "0.75" }, 36000 },
        { { "--tail", "0.25" }, 24000 + 12000 },
        { { "--tail", "0" }, 24000 },
        { { "--tail", "0.25", "--rate", "48000", "--block", "100" }, 36000 },
    };
    for (const auto& c : cases)
    {
        const auto run = renderClick (c.options);
        ASSERT_EQ (run.exitCode, 0) << run.err;
        double rate = 0.0;
        // Each case overwrites the same file, so it is read before the next render. A wrong length
        // does not stop the loop.
        EXPECT_EQ (readWav (folder.getChildFile ("click-out.wav"), rate).getNumSamples(), c.frames) << *c.options.begin();
    }
}

// A change during the render takes effect from the block that holds its time: before that block
// the render is the one without it, from it on it is not.
TEST_F (RumbletProgram, SetAtMovesAParameterBetweenBlocks)
{
    // A sine through the FX edition, so that every frame after the change shows it.
    juce::AudioBuffer<float> sine (2, 24000);
    // 0.13 radians per frame is about 993 Hz at 48000 Hz. Both channels carry the same signal.
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, 0.5f * (float) std::sin (0.13 * i)), sine.setSample (1, i, sine.getSample (0, i));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (folder.getChildFile ("sine.wav").createOutputStream().release(),
                                                                          48000.0, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    // Completes the header and closes the file now; the program reads it while this test is still
    // running.
    writer.reset();

    const auto plain = rumblet ({ "render", "--plugin", "{fx}", "--drums", "{dir}/sine.wav", "--set", "internalDrums=0", "--seconds", "0.5",
                                  "--out", "{dir}/plain.wav" });
    // The later change is listed first, so the test also covers changes given out of time order.
    // Apart from the two changes and the output path, the command is the same as the one for
    // plain.
    const auto moved = rumblet ({ "render", "--plugin", "{fx}", "--drums", "{dir}/sine.wav", "--set", "internalDrums=0", "--seconds", "0.5",
                                  "--set-at", "0.3:highShelfDb=0", "--set-at", "0.11:highShelfDb=-4", "--out", "{dir}/moved.wav" });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_EQ (moved.exitCode, 0) << moved.err;

    double rate = 0.0;
    const auto a = readWav (folder.getChildFile ("plain.wav"), rate), b = readWav (folder.getChildFile ("moved.wav"), rate);
    // The loop below indexes both buffers by the length of the first, so the lengths must be known
    // to match.
    ASSERT_EQ (a.getNumSamples(), 24000);
    ASSERT_EQ (b.getNumSamples(), 24000);

    // The integer division rounds down to a block start: 5280 / 512 is 10, so the block begins at
    // frame 5120. No --block is given, so this counts on the program working in blocks of 512.
    const int changeBlock = (5280 / 512) * 512; // 0.11 s is frame 5280
    // Stays at -1 when the two renders are identical, which then fails the lower bound below.
    int firstDifference = -1;
    for (int i = 0; i < a.getNumSamples() && firstDifference < 0; ++i)
        if (a.getSample (0, i) != b.getSample (0, i) || a.getSample (1, i) != b.getSample (1, i))
            firstDifference = i;

    EXPECT_GE (firstDifference, changeBlock);
    // The difference may appear anywhere in frames 5120 to 5631, as the changed filter need not
    // alter the very first frame. The comparison is exact, so it relies on two equal renders
    // giving equal samples up to the change.
    EXPECT_LT (firstDifference, changeBlock + 512);
}

TEST_F (RumbletProgram, RendersUntilTheTailIsQuiet)
{
    const auto quietGain = juce::Decibels::decibelsToGain (-90.0f);
    // 4800 frames are the 100 ms at 48000 Hz.
    const int quietFrames = 4800, inputFrames = 24000;

    for (const auto* reverb : { "reverbAmount=0", "reverbAmount=10" })
    {
        const auto run = renderClick ({ "--set", reverb });
        ASSERT_EQ (run.exitCode, 0) << run.err;
        EXPECT_TRUE (run.err.isEmpty()) << run.err;

        double rate = 0.0;
        const auto audio = readWav (folder.getChildFile ("click-out.wav"), rate);
        const int frames = audio.getNumSamples();
        ASSERT_GE (frames, inputFrames) << reverb;

        // The render ends at the first moment after the inputs at which the last 100 ms were quiet.
        int quietRun = 0, firstEnd = -1;
        // Replays the stopping rule on the finished file. Quiet frames before the end of the
        // inputs count as well: if frames 19200 to 23999 are all quiet, the run reaches 4800 at f
        // = 23999 and the render must end at exactly 24000 frames.
        for (int f = 0; f < frames && firstEnd < 0; ++f)
        {
            const bool quiet = std::abs (audio.getSample (0, f)) < quietGain && std::abs (audio.getSample (1, f)) < quietGain;
            quietRun = quiet ? quietRun + 1 : 0;
            if (f + 1 >= inputFrames && quietRun >= quietFrames)
                firstEnd = f + 1;
        }
        // Catches both errors: a render that stopped too early leaves firstEnd at -1, and one that
        // went on too long has a firstEnd smaller than its length.
        EXPECT_EQ (firstEnd, frames) << reverb;
        if (std::string (reverb) == "reverbAmount=10")
        {
            EXPECT_GT (frames, inputFrames + rate) << "Cave Factor 10 rings for more than a second";
        }
    }
}

TEST_F (RumbletProgram, TailStopsAtTheCap)
{
    // The test above shows that this reverb rings for more than a second, so a cap of 0.05 s is
    // sure to cut it.
    const auto run = renderClick ({ "--set", "reverbAmount=10", "--max-tail", "0.05" });
    // A tail that was cut is worth a line on stderr but is not a failure, so the status stays 0.
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_EQ (linesOf (run.err).size(), 1) << "one line says the tail was cut: " << run.err;

    double rate = 0.0;
    // 0.05 s at 48000 Hz is 2400 frames, counted from the end of the click recording.
    EXPECT_EQ (readWav (folder.getChildFile ("click-out.wav"), rate).getNumSamples(), 24000 + 2400);
}

// The file is written as the render runs: a render sixty times longer needs no more memory.
TEST_F (RumbletProgram, MemoryDoesNotGrowWithTheRender)
{
    // Both renders use the same settings, so what the program and the plugin need anyway cancels
    // out in the difference and the length remains.
    const auto shortRun = renderClick ({ "--seconds", "2", "--set", "reverbAmount=5" });
    const auto longRun = renderClick ({ "--seconds", "120", "--set", "reverbAmount=5" }, "{dir}/long.wav");
    ASSERT_EQ (shortRun.exitCode, 0) << shortRun.err;
    ASSERT_EQ (longRun.exitCode, 0) << longRun.err;

    // Holding the 118 s more would take 45 MB for the output alone.
    EXPECT_LT (longRun.maxResidentKiB - shortRun.maxResidentKiB, 8 * 1024)
        << shortRun.maxResidentKiB << " KiB for 2 s, " << longRun.maxResidentKiB << " KiB for 120 s";
    // 120 s of 48000 frames at 8 bytes each, two channels of 4-byte samples, come to 46080000
    // bytes; the other 104 are what the file holds besides samples. The exact size shows that the
    // long render was written in full.
    EXPECT_EQ (folder.getChildFile ("long.wav").getSize(), 104 + 120 * 48000 * 8);
}
} // namespace
