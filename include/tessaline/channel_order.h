// The order of the channels in the filter's PCM, and the way to the Windows
// speaker order. The filter delivers the channels in the Opus output order
// of the stream's channel mapping and never reorders them. For mapping
// family 1 with 3 to 8 channels that is the Vorbis order (RFC 7845, 5.1.1.2),
// which differs from the order of a WAVEFORMATEXTENSIBLE speaker mask: a
// host that hands the PCM to a renderer with such a mask moves each frame's
// samples as the table below says. One or two channels need no move.
#pragma once

#include "tessaline/sdk.h"
#ifdef _WIN32
#include <mmreg.h>  // SPEAKER_*
#endif

struct TessalineWaveLayout {
    // The speakers of the layout, as WAVEFORMATEXTENSIBLE's dwChannelMask.
    DWORD channelMask;
    // Position i of the mask's order (its bits from the lowest) carries the
    // filter's channel source[i].
    int source[8];
};

// The layout of `channels` channels (3 to 8) in mapping family 1, or null for
// any other count. Opus orders: 3 L C R; 4 FL FR RL RR; 5 FL C FR RL RR;
// 6 FL C FR RL RR LFE; 7 FL C FR SL SR RC LFE; 8 FL C FR SL SR RL RR LFE.
inline const TessalineWaveLayout *TessalineVorbisWaveLayout(int channels)
{
    static const TessalineWaveLayout kLayouts[] = {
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
    constexpr int kFirst = 3;
    constexpr int kLast = kFirst + int(sizeof(kLayouts) / sizeof(kLayouts[0])) - 1;
    return channels >= kFirst && channels <= kLast ? &kLayouts[channels - kFirst] : nullptr;
}
