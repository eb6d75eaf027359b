// Where each channel of an Opus stream goes in a WAV file: the speaker mask of
// the stream's layout and the order the mask implies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WavChannelLayout {
    // WAVE_FORMAT_EXTENSIBLE is written (more than 2 channels).
    bool extensible = false;
    // Speaker positions of the channels; 0 when the layout names none.
    uint32_t channelMask = 0;
    // WAV channel i carries the stream's channel sourceChannel[i]; one entry
    // per channel.
    std::vector<int> sourceChannel;

    bool IsIdentity() const;
};

// The layout for a stream of `channels` channels in the Opus output order of
// the given channel mapping family. Family 1 with 3 to 8 channels gets the
// Vorbis layouts (RFC 7845, 5.1.1.2) and the samples are moved into the order
// of the WAV speaker mask; any other stream of more than 2 channels gets an
// extensible format with mask 0 and keeps its order; 1 or 2 channels stay
// plain PCM.
WavChannelLayout WavLayoutForOpus(int channels, int mappingFamily);

// The name of the layout that mapping family 0 (1 or 2 channels) or 1 (1 to
// 8) gives a stream of `channels` channels: "mono", "stereo", "3.0",
// "quadraphonic", "5.0", "5.1", "6.1", "7.1"; empty when the family names
// none.
std::string OpusLayoutName(int channels, int mappingFamily);
// The speakers of that layout's channels in the Opus output order, by the
// names of the WAV speaker mask (FL FR FC LFE BL BR BC SL SR); empty when the
// family names none.
std::vector<std::string> OpusSpeakerNames(int channels, int mappingFamily);
