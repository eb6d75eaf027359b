/*
 * Answers two separate questions about an Opus stream from its channel count and mapping family.
 * The name and speaker lookups share one static table through FindNamedLayout, while
 * WavLayoutForOpus takes the WAV mask and channel order from TessalineVorbisWaveLayout and falls
 * back to the stream's own order.
 */
#include "tools/tessaline_decode/channel_layout.h"

#include "tessaline/channel_order.h"

namespace {

constexpr int kVorbisFamily = 1;
// The most channels a named layout has (family 1: 7.1).
constexpr int kLastSurroundLayout = 8;

constexpr int kFamilyOfOneOrTwo = 0;
constexpr int kLargestFamilyZeroLayout = 2;

struct NamedLayout {
    const char *name;
    // The speakers in Opus order.
    const char *speakers[kLastSurroundLayout];
};

// Channels 1 to 8, as both families order them (family 0 stops at 2).
const NamedLayout kNamedLayouts[] = {
    {"mono", {"FC"}},
    {"stereo", {"FL", "FR"}},
    {"3.0", {"FL", "FC", "FR"}},
    {"quadraphonic", {"FL", "FR", "BL", "BR"}},
    {"5.0", {"FL", "FC", "FR", "BL", "BR"}},
    {"5.1", {"FL", "FC", "FR", "BL", "BR", "LFE"}},
    {"6.1", {"FL", "FC", "FR", "SL", "SR", "BC", "LFE"}},
    {"7.1", {"FL", "FC", "FR", "SL", "SR", "BL", "BR", "LFE"}},
};

const NamedLayout *FindNamedLayout(int channels, int mappingFamily)
{
    // A family other than 0 and 1 gets a limit of 0, so the range check below turns down every
    // channel count.
    const int largest = mappingFamily == kFamilyOfOneOrTwo ? kLargestFamilyZeroLayout
                        : mappingFamily == kVorbisFamily   ? kLastSurroundLayout
                                                           : 0;
    if (channels < 1 || channels > largest)
        return nullptr;
    // Rows must stay sorted by channel count: 6 channels in family 1 read index 5, "5.1".
    return &kNamedLayouts[channels - 1];
}

}  // namespace

std::string OpusLayoutName(int channels, int mappingFamily)
{
    const NamedLayout *layout = FindNamedLayout(channels, mappingFamily);
    return layout ? layout->name : "";
}

std::vector<std::string> OpusSpeakerNames(int channels, int mappingFamily)
{
    const NamedLayout *layout = FindNamedLayout(channels, mappingFamily);
    if (!layout)
        return {};
    // Rows with fewer than 8 speakers end in null pointers, which must not become strings, so the
    // copy stops at `channels`.
    return std::vector<std::string>(layout->speakers, layout->speakers + channels);
}

bool WavChannelLayout::IsIdentity() const
{
    // An empty layout counts as identity too.
    for (size_t i = 0; i < sourceChannel.size(); ++i)
        if (sourceChannel[i] != int(i))
            return false;
    return true;
}

WavChannelLayout WavLayoutForOpus(int channels, int mappingFamily)
{
    WavChannelLayout layout;
    if (channels < 1)
        return layout;
    layout.extensible = channels > 2;
    const TessalineWaveLayout *surround =
        mappingFamily == kVorbisFamily ? TessalineVorbisWaveLayout(channels) : nullptr;
    if (surround) {
        layout.channelMask = surround->channelMask;
        layout.sourceChannel.assign(surround->source, surround->source + channels);
        return layout;
    }
    // Also reached with family -1, which the decode command passes when the probed header doesn't
    // match the session's channel count.
    for (int c = 0; c < channels; ++c)
        layout.sourceChannel.push_back(c);
    return layout;
}
