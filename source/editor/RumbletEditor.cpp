#include "editor/RumbletEditor.h"

#include "processor/RumbletProcessor.h"

RumbletEditor::RumbletEditor (RumbletProcessor& p)
    : juce::AudioProcessorEditor (p), rumbletProcessor (p)
{
    setResizable (false, false);
    setSize (600, 450);
}

RumbletEditor::~RumbletEditor() = default;

void RumbletEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff111214));
    g.setColour (juce::Colour (0xffe8e2d6));
    g.setFont (juce::Font (18.0f));
    g.drawText (rumbletProcessor.getName(), getLocalBounds().removeFromTop (60), juce::Justification::centred);
}
