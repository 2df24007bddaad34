/*
 * Builds a drum kit from one preset by walking the 128 MIDI keys, grouping the zones that sound on
 * each key, and turning each group into one layer backed by a WAV file. A group is a stereo pair,
 * copies of one sample at different pans, or a single zone. The nameOf lambda derives a name from
 * what shapes the audio; fileFor writes that file the first time the name comes up and afterwards
 * just returns the name, so keys can share files. The written map and kit.madeFrom are both keyed
 * by it.
 */
#include "kitconvert/SoundFontKit.h"

#include "kitconvert/SoundFont.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace kitconvert
{
SourceKit readSoundFontKit (const juce::File& font, int bank, int program, const juce::File& extractFolder)
{
    const auto soundFont = readSoundFont (font, SoundFontSelection { bank, program });
    const auto* preset = soundFont.findPreset (bank, program);
    if (preset == nullptr)
        throw std::runtime_error ((font.getFullPathName() + " has no preset " + juce::String (bank) + ":" + juce::String (program)).toStdString());
    if (! extractFolder.createDirectory())
        throw std::runtime_error (("Cannot create " + extractFolder.getFullPathName()).toStdString());

    SourceKit kit;
    kit.folder = extractFolder;
    kit.name = preset->name;

    // A zone the sample plays unchanged is its sample's file; one its envelope, loop, offsets or
    // filter shape is printed into a file of its own (for each key, when the key scales it). The
    // left and right zones of a stereo pair make one stereo file.
    const auto perKey = [] (const SoundFontZone& zone) {
        return zone.print.keynumToVolHold != 0 || zone.print.keynumToVolDecay != 0 || zone.print.keynumToModHold != 0
            || zone.print.keynumToModDecay != 0;
    };
    // The name doubles as the cache key, so it has to differ wherever the audio may differ. Sample
    // 12 unchanged is "12"; shaped by zone 3 it is "12-zone3", and when the key scales its hold or
    // decay, "12-zone3-key40".
    const auto nameOf = [&] (size_t zoneIndex, int key) {
        const auto& zone = preset->zones[zoneIndex];
        if (zone.print.plain())
            return juce::String ((int) zone.sample);
        return juce::String ((int) zone.sample) + "-zone" + juce::String ((int) zoneIndex)
             + (perKey (zone) ? "-key" + juce::String (key) : juce::String());
    };
    std::map<juce::String, bool> written;
    auto fileFor = [&] (const std::vector<size_t>& zones, int key) {
        juce::StringArray parts;
        for (auto z : zones)
            parts.add (nameOf (z, key));
        const auto name = parts.joinIntoString ("+") + ".wav";
        if (written.count (name) != 0)
            return name;
        const auto file = extractFolder.getChildFile (name);
        // FileOutputStream appends to an existing file, so an older one has to go first or the new
        // audio would land behind it.
        file.deleteFile();
        std::vector<std::vector<float>> channels;
        size_t length = 0;
        for (auto z : zones)
        {
            channels.push_back (soundFont.print (preset->zones[z], key));
            length = std::max (length, channels.back().size());
        }
        juce::AudioBuffer<float> audio ((int) channels.size(), (int) length);
        // A new AudioBuffer holds undefined samples; clearing it leaves silence after the end of
        // the shorter channel when the two halves differ in length.
        audio.clear();
        for (size_t c = 0; c < channels.size(); ++c)
            for (size_t i = 0; i < channels[c].size(); ++i)
                audio.setSample ((int) c, (int) i, channels[c][i]);
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        // One rate serves the whole file, which holds because zones are paired only when their
        // sample rates are equal.
        const auto rate = soundFont.samples[preset->zones[zones.front()].sample].sampleRate;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream != nullptr ? wav.createWriterFor (stream.get(), rate, (unsigned int) channels.size(), 24, {}, 0) : nullptr);
        if (writer == nullptr)
            throw std::runtime_error (("Cannot write " + file.getFullPathName()).toStdString());
        // From here the writer owns the stream and deletes it. Releasing before the null check
        // would leak the stream when no writer was made.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        written[name] = true;
        juce::StringArray what;
        for (auto z : zones)
        {
            const auto& zone = preset->zones[z];
            what.add ("sample " + juce::String ((int) zone.sample) + " \"" + soundFont.samples[zone.sample].name + "\"" + " of instrument \""
                      + zone.instrument + "\"" + (zone.print.plain() ? juce::String() : " printed through its zone " + juce::String ((int) z)));
        }
        kit.madeFrom[name] = what.joinIntoString (" + ");
        return name;
    };

    for (int key = 0; key < 128; ++key)
    {
        SourceInstrument instrument;
        instrument.name = "key " + juce::String (key);
        std::vector<size_t> onKey;
        for (size_t z = 0; z < preset->zones.size(); ++z)
            if (key >= preset->zones[z].keyLow && key <= preset->zones[z].keyHigh)
                onKey.push_back (z);
        std::vector<bool> taken (onKey.size(), false);
        for (size_t i = 0; i < onKey.size(); ++i)
        {
            if (taken[i])
                continue;
            const auto& zone = preset->zones[onKey[i]];
            std::vector<size_t> zones { onKey[i] };
            // Its other half: the zone of the opposite side with the same velocities, rate and tuning.
            const auto type = soundFont.samples[zone.sample].type;
            // Types 2 and 4 are the right and left halves in SoundFont 2, so 6 - type gives the
            // opposite one: 6 - 2 = 4. Searching from i + 1 is enough, since earlier zones are
            // already taken.
            if (type == 2 || type == 4)
                for (size_t j = i + 1; j < onKey.size(); ++j)
                {
                    const auto& other = preset->zones[onKey[j]];
                    const auto& otherSample = soundFont.samples[other.sample];
                    if (! taken[j] && otherSample.type == 6 - type && other.velocityLow == zone.velocityLow
                        && other.velocityHigh == zone.velocityHigh && other.tuneCents == zone.tuneCents && other.rootKey == zone.rootKey
                        && other.attenuationDb == zone.attenuationDb && otherSample.sampleRate == soundFont.samples[zone.sample].sampleRate)
                    {
                        taken[j] = true;
                        zones.push_back (onKey[j]);
                        if (type == 2)
                            std::swap (zones[0], zones[1]); // left first
                        break;
                    }
                }
            taken[i] = true;
            // The same recording placed on both sides (a mono sample in two zones, panned apart)
            // plays once, from between them.
            auto pan = zone.pan;
            int sides = 1;
            // A printed zone carries its index in its name, so the name test lets only plain zones
            // merge. The loop has no break, so three or more copies also become one layer.
            if (zones.size() == 1)
                for (size_t j = i + 1; j < onKey.size(); ++j)
                {
                    const auto& other = preset->zones[onKey[j]];
                    if (! taken[j] && other.sample == zone.sample && other.velocityLow == zone.velocityLow
                        && other.velocityHigh == zone.velocityHigh && other.tuneCents == zone.tuneCents && other.rootKey == zone.rootKey
                        && other.attenuationDb == zone.attenuationDb && nameOf (onKey[j], key) == nameOf (onKey[i], key))
                    {
                        taken[j] = true;
                        pan += other.pan;
                        ++sides;
                    }
                }
            // The mean position: copies at -0.5 and 0.5 give 0, and a lone zone keeps its own pan.
            pan /= sides;

            SourceLayer layer;
            layer.fileName = fileFor (zones, key);
            layer.minVelocity = zone.velocityLow / 127.0;
            layer.maxVelocity = zone.velocityHigh / 127.0;
            layer.gain = std::pow (10.0, -zone.attenuationDb / 20.0);
            // Semitones away from the recorded pitch: key 62 with root key 60 and 50 cents gives
            // (50 + 200) / 100 = 2.5.
            layer.pitchSemitones = (zone.tuneCents + 100.0 * (key - zone.rootKey)) / 100.0;
            // Pan is set on the instrument, not the layer, so the first layer decides for all of
            // them, and only if it is a single zone. A pan of 0.25 gives left 0.75 and right 1.
            if (instrument.layers.empty() && zones.size() == 1)
            {
                // Hydrogen's channel gains: the far side drops, the near side stays.
                instrument.panLeftGain = pan > 0.0 ? 1.0 - pan : 1.0;
                instrument.panRightGain = pan < 0.0 ? 1.0 + pan : 1.0;
            }
            instrument.layers.push_back (layer);
        }
        // Keys without a zone get no instrument, so an instrument's index is not its key; the name
        // carries that.
        if (! instrument.layers.empty())
            kit.instruments.push_back (std::move (instrument));
    }
    return kit;
}
} // namespace kitconvert
