#include "tools/tessaline_decode/channel_layout.h"

#include "platform/sdk.h"

namespace {

constexpr int kVorbisFamily = 1;
constexpr int kFirstSurroundLayout = 3;
constexpr int kLastSurroundLayout = 8;

struct SurroundLayout {
    uint32_t mask;
    // The Opus channel that lands on each WAV position, in mask bit order.
    int source[kLastSurroundLayout];
};

// Opus orders (family 1): 3 L C R; 4 FL FR RL RR; 5 FL C FR RL RR;
// 6 FL C FR RL RR LFE; 7 FL C FR SL SR RC LFE; 8 FL C FR SL SR RL RR LFE.
// WAV orders follow the mask bits: FL FR FC LFE BL BR BC SL SR.
const SurroundLayout kSurround[] = {
    {SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER, {0, 2, 1}},
    {SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT, {0, 1, 2, 3}},
    {SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT,
     {0, 2, 1, 3, 4}},
    {SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT |
         SPEAKER_BACK_RIGHT,
     {0, 2, 1, 5, 3, 4}},
    {SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_CENTER |
         SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT,
     {0, 2, 1, 6, 5, 3, 4}},
    {SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT |
         SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT,
     {0, 2, 1, 7, 5, 6, 3, 4}},
};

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
    const int largest = mappingFamily == kFamilyOfOneOrTwo ? kLargestFamilyZeroLayout
                        : mappingFamily == kVorbisFamily   ? kLastSurroundLayout
                                                           : 0;
    if (channels < 1 || channels > largest)
        return nullptr;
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
    return std::vector<std::string>(layout->speakers, layout->speakers + channels);
}

bool WavChannelLayout::IsIdentity() const
{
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
    if (mappingFamily == kVorbisFamily && channels >= kFirstSurroundLayout && channels <= kLastSurroundLayout) {
        const SurroundLayout &surround = kSurround[channels - kFirstSurroundLayout];
        layout.channelMask = surround.mask;
        layout.sourceChannel.assign(surround.source, surround.source + channels);
        return layout;
    }
    for (int c = 0; c < channels; ++c)
        layout.sourceChannel.push_back(c);
    return layout;
}
