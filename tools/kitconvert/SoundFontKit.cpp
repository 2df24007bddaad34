#include "kitconvert/SoundFontKit.h"

#include "kitconvert/SoundFont.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>
#include <stdexcept>

namespace kitconvert
{
SourceKit readSoundFontKit (const juce::File& font, int bank, int program, const juce::File& extractFolder)
{
    const auto soundFont = readSoundFont (font);
    const auto* preset = soundFont.findPreset (bank, program);
    if (preset == nullptr)
        throw std::runtime_error ((font.getFullPathName() + " has no preset " + juce::String (bank) + ":" + juce::String (program)).toStdString());
    if (! extractFolder.createDirectory())
        throw std::runtime_error (("Cannot create " + extractFolder.getFullPathName()).toStdString());

    SourceKit kit;
    kit.folder = extractFolder;
    kit.name = preset->name;

    std::map<size_t, juce::String> written;
    auto fileFor = [&] (size_t index) {
        if (const auto found = written.find (index); found != written.end())
            return found->second;
        const auto& sample = soundFont.samples[index];
        const auto name = juce::String ((int) index) + ".wav";
        const auto file = extractFolder.getChildFile (name);
        file.deleteFile();
        const auto frames = soundFont.frames (sample);
        juce::AudioBuffer<float> audio (1, (int) frames.size());
        for (size_t i = 0; i < frames.size(); ++i)
            audio.setSample (0, (int) i, frames[i]);
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (stream != nullptr ? wav.createWriterFor (stream.get(), sample.sampleRate, 1, 24, {}, 0) : nullptr);
        if (writer == nullptr)
            throw std::runtime_error (("Cannot write " + file.getFullPathName()).toStdString());
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        written[index] = name;
        return name;
    };

    for (int key = 0; key < 128; ++key)
    {
        SourceInstrument instrument;
        instrument.name = "key " + juce::String (key);
        for (const auto& zone : preset->zones)
        {
            if (key < zone.keyLow || key > zone.keyHigh)
                continue;
            SourceLayer layer;
            layer.fileName = fileFor (zone.sample);
            layer.minVelocity = zone.velocityLow / 127.0;
            layer.maxVelocity = zone.velocityHigh / 127.0;
            layer.gain = std::pow (10.0, -zone.attenuationDb / 20.0);
            layer.pitchSemitones = (zone.tuneCents + 100.0 * (key - zone.rootKey)) / 100.0;
            if (instrument.layers.empty())
            {
                // Hydrogen's channel gains: the far side drops, the near side stays.
                instrument.panLeftGain = zone.pan > 0.0 ? 1.0 - zone.pan : 1.0;
                instrument.panRightGain = zone.pan < 0.0 ? 1.0 + zone.pan : 1.0;
            }
            instrument.layers.push_back (layer);
        }
        if (! instrument.layers.empty())
            kit.instruments.push_back (std::move (instrument));
    }
    return kit;
}
} // namespace kitconvert
