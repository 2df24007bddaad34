#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class RumbletProcessor;

// The plug-in window: fixed at 600 x 450.
class RumbletEditor : public juce::AudioProcessorEditor
{
public:
    explicit RumbletEditor (RumbletProcessor& processor);
    ~RumbletEditor() override;

    void paint (juce::Graphics& g) override;

private:
    RumbletProcessor& rumbletProcessor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RumbletEditor)
};
