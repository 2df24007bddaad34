#include "host/DirectBlocks.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <limits>
#include <vector>

namespace rblhost
{
namespace
{
using namespace Steinberg;

// JUCE's host gives a module at most this many events a block and drops the rest.
constexpr int maxEvents = 2048;

// The host objects of a block live as long as the render; the count only has to be plausible.
template <typename Interface>
class HostObject : public Interface
{
public:
    tresult PLUGIN_API queryInterface (const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (queried, FUnknown::iid) || FUnknownPrivate::iidEqual (queried, Interface::iid))
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return (uint32) ++refs; }
    uint32 PLUGIN_API release() override { return (uint32) --refs; }

private:
    int refs = 1;
};

class Events final : public HostObject<Vst::IEventList>
{
public:
    Events() { events.reserve (maxEvents); }

    std::vector<Vst::Event> events;

    int32 PLUGIN_API getEventCount() override { return (int32) events.size(); }

    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= (int32) events.size())
            return kInvalidArgument;
        e = events[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event&) override { return kResultFalse; }
};

// No changes in; what the module reports back would go to its edit controller, which holds the
// values the module just reported, so nothing is kept.
class NoChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    int32 PLUGIN_API getParameterCount() override { return 0; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32) override { return nullptr; }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
};

// The transport as JUCE's VST3 host describes it.
void describeTransport (Vst::ProcessContext& context, juce::AudioPlayHead* playHead, double sampleRate)
{
    using Vst::ProcessContext;
    context = {};
    context.sampleRate = sampleRate;

    const auto position = playHead != nullptr ? playHead->getPosition() : juce::nullopt;
    if (! position.hasValue())
        return;

    if (const auto timeInSamples = position->getTimeInSamples())
        context.projectTimeSamples = *timeInSamples;
    if (const auto tempo = position->getBpm())
    {
        context.state |= ProcessContext::kTempoValid;
        context.tempo = *tempo;
    }
    if (const auto loop = position->getLoopPoints())
    {
        context.state |= ProcessContext::kCycleValid;
        context.cycleStartMusic = loop->ppqStart;
        context.cycleEndMusic = loop->ppqEnd;
    }
    if (const auto sig = position->getTimeSignature())
    {
        context.state |= ProcessContext::kTimeSigValid;
        context.timeSigNumerator = sig->numerator;
        context.timeSigDenominator = sig->denominator;
    }
    if (const auto ppq = position->getPpqPosition())
    {
        context.state |= ProcessContext::kProjectTimeMusicValid;
        context.projectTimeMusic = *ppq;
    }
    if (const auto barStart = position->getPpqPositionOfLastBarStart())
    {
        context.state |= ProcessContext::kBarPositionValid;
        context.barPositionMusic = *barStart;
    }
    if (const auto frameRate = position->getFrameRate())
    {
        if (const auto offset = position->getEditOriginTime())
        {
            context.state |= ProcessContext::kSmpteValid;
            context.smpteOffsetSubframes = (int32) (80.0 * *offset * frameRate->getEffectiveRate());
            context.frameRate.framesPerSecond = (uint32) frameRate->getBaseRate();
            context.frameRate.flags = (uint32) ((frameRate->isDrop() ? Vst::FrameRate::kDropRate : 0)
                                                | (frameRate->isPullDown() ? Vst::FrameRate::kPullDownRate : 0));
        }
    }
    if (const auto hostTime = position->getHostTimeNs())
    {
        context.state |= ProcessContext::kSystemTimeValid;
        context.systemTime = (int64) *hostTime;
    }
    if (position->getIsPlaying())
        context.state |= ProcessContext::kPlaying;
    if (position->getIsRecording())
        context.state |= ProcessContext::kRecording;
    if (position->getIsLooping())
        context.state |= ProcessContext::kCycleActive;
}

float normalisedMidi (int value) noexcept { return juce::jlimit (0.0f, 1.0f, (float) value / 127.0f); }
int16 safeChannel (int channel) noexcept { return (int16) juce::jlimit (0, 15, channel - 1); }
int16 safeNote (int note) noexcept { return (int16) juce::jlimit (0, 127, note); }

// A bus's channels in the block, in the order JUCE's host gives them (its own order for the
// mono and stereo buses accepted here).
struct Bus
{
    std::vector<int> channels;
    std::vector<float*> pointers;
};
} // namespace

struct DirectBlocks::Module
{
    Vst::IAudioProcessor* processor = nullptr;
    std::vector<Bus> inputs, outputs;
    std::vector<Vst::AudioBusBuffers> inputBuffers, outputBuffers;
    Events events;
    NoChanges inputChanges, outputChanges;
    Events outputEvents;
    Vst::ProcessContext context {};

    ~Module()
    {
        if (processor != nullptr)
            processor->release();
    }
};

DirectBlocks::DirectBlocks (juce::AudioPluginInstance& instanceToUse) : instance (instanceToUse)
{
    if (instance.getPluginDescription().pluginFormatName != "VST3" || instance.isUsingDoublePrecision())
        return;

    struct FindComponent final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Vst::IComponent* component = nullptr;
    } found;
    instance.getExtensions (found);
    auto* component = found.component;
    if (component == nullptr)
        return;

    auto candidate = std::make_unique<Module>();
    if (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &candidate->processor) != kResultOk
        || candidate->processor == nullptr)
        return;

    for (const bool isInput : { true, false })
    {
        auto& buses = isInput ? candidate->inputs : candidate->outputs;
        for (int b = 0; b < instance.getBusCount (isInput); ++b)
        {
            const auto* bus = instance.getBus (isInput, b);
            const auto set = bus->getCurrentLayout();
            if (! bus->isEnabled() || (set != juce::AudioChannelSet::mono() && set != juce::AudioChannelSet::stereo()))
                return;

            Bus mapped;
            for (int c = 0; c < set.size(); ++c)
                mapped.channels.push_back (instance.getChannelIndexInProcessBlockBuffer (isInput, b, c));
            mapped.pointers.resize (mapped.channels.size());
            buses.push_back (std::move (mapped));
        }
        (isInput ? candidate->inputBuffers : candidate->outputBuffers).resize (buses.size());
    }

    module = std::move (candidate);
}

DirectBlocks::~DirectBlocks() = default;

bool DirectBlocks::usable() const noexcept { return module != nullptr; }

bool DirectBlocks::takes (const juce::MidiBuffer& midi) noexcept
{
    int count = 0;
    for (const auto metadata : midi)
    {
        const auto message = metadata.getMessage();
        if (++count > maxEvents || ! (message.isNoteOn() || message.isNoteOff()))
            return false;
    }
    return true;
}

void DirectBlocks::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    auto& m = *module;
    const int numSamples = buffer.getNumSamples();

    for (int c = instance.getTotalNumInputChannels(); c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);

    const auto associate = [&buffer] (std::vector<Bus>& buses, std::vector<Vst::AudioBusBuffers>& out) {
        for (size_t b = 0; b < buses.size(); ++b)
        {
            auto& bus = buses[b];
            for (size_t c = 0; c < bus.channels.size(); ++c)
                bus.pointers[c] = buffer.getWritePointer (bus.channels[c]);
            out[b] = {};
            out[b].numChannels = (int32) bus.pointers.size();
            out[b].silenceFlags = 0;
            out[b].channelBuffers32 = bus.pointers.data();
        }
    };
    associate (m.inputs, m.inputBuffers);
    associate (m.outputs, m.outputBuffers);

    m.events.events.clear();
    m.outputEvents.events.clear();
    if (instance.acceptsMidi())
    {
        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            Vst::Event e {};
            if (message.isNoteOn())
            {
                e.type = Vst::Event::kNoteOnEvent;
                e.noteOn.channel = safeChannel (message.getChannel());
                e.noteOn.pitch = safeNote (message.getNoteNumber());
                e.noteOn.velocity = normalisedMidi (message.getVelocity());
                e.noteOn.noteId = -1;
            }
            else
            {
                e.type = Vst::Event::kNoteOffEvent;
                e.noteOff.channel = safeChannel (message.getChannel());
                e.noteOff.pitch = safeNote (message.getNoteNumber());
                e.noteOff.velocity = normalisedMidi (message.getVelocity());
                e.noteOff.noteId = -1;
            }
            e.busIndex = 0;
            e.sampleOffset = metadata.samplePosition;
            m.events.events.push_back (e);
        }
    }

    describeTransport (m.context, instance.getPlayHead(), instance.getSampleRate());

    Vst::ProcessData data;
    data.processMode = instance.isNonRealtime() ? Vst::kOffline : Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = (int32) numSamples;
    data.numInputs = (int32) m.inputBuffers.size();
    data.numOutputs = (int32) m.outputBuffers.size();
    data.inputs = m.inputBuffers.data();
    data.outputs = m.outputBuffers.data();
    data.inputParameterChanges = &m.inputChanges;
    data.outputParameterChanges = &m.outputChanges;
    data.inputEvents = &m.events;
    data.outputEvents = &m.outputEvents;
    data.processContext = &m.context;

    m.processor->process (data);
    midi.clear();
}
} // namespace rblhost
