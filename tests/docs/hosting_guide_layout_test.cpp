// The hosting guide's channel order table, read from docs/hosting.md: for 1
// to 8 channels, the WAVEFORMATEXTENSIBLE order must be the Opus order moved
// by the "takes" column, in speaker-mask bit order, with the mask given; and
// both must be what the decoding tool writes into its WAV files.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "platform/sdk.h"
#include "tests/docs/guide_tables.h"
#include "tools/tessaline_decode/channel_layout.h"

namespace {

constexpr int kVorbisFamily = 1;

std::vector<std::string> Words(const std::string &cell)
{
    std::istringstream in(cell);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The speaker bit of a WAVEFORMATEXTENSIBLE position name.
DWORD SpeakerBit(const std::string &name)
{
    static const std::map<std::string, DWORD> bits = {
        {"FL", SPEAKER_FRONT_LEFT},     {"FR", SPEAKER_FRONT_RIGHT}, {"FC", SPEAKER_FRONT_CENTER},
        {"LFE", SPEAKER_LOW_FREQUENCY}, {"BL", SPEAKER_BACK_LEFT},   {"BR", SPEAKER_BACK_RIGHT},
        {"BC", SPEAKER_BACK_CENTER},    {"SL", SPEAKER_SIDE_LEFT},   {"SR", SPEAKER_SIDE_RIGHT},
    };
    const auto it = bits.find(name);
    return it == bits.end() ? 0 : it->second;
}

// RFC 7845's names for the Vorbis order, as the WAVEFORMATEXTENSIBLE names.
std::string AsSpeaker(const std::string &opusName)
{
    static const std::map<std::string, std::string> same = {
        {"L", "FL"}, {"R", "FR"}, {"C", "FC"}, {"RL", "BL"}, {"RR", "BR"}, {"RC", "BC"},
    };
    const auto it = same.find(opusName);
    return it == same.end() ? opusName : it->second;
}

TEST(HostingGuide, ChannelOrderIsTheToolsWavLayout)
{
    const auto rows = GuideTable({"channels", "Opus order", "WAVEFORMATEXTENSIBLE order", "takes", "dwChannelMask"});
    ASSERT_EQ(rows.size(), 8u) << "one row for each of 1 to 8 channels";
    for (const GuideRow &row : rows) {
        const int channels = std::stoi(row[0]);
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::vector<std::string> opus = Words(row[1]);
        const std::vector<std::string> wav = Words(row[2]);
        const std::vector<long> takes = NumbersIn(row[3]);
        const DWORD mask = DWORD(std::stoul(row[4], nullptr, 16));
        ASSERT_EQ(opus.size(), size_t(channels));
        ASSERT_EQ(wav.size(), size_t(channels));
        ASSERT_EQ(takes.size(), size_t(channels));

        DWORD fromNames = 0, previousBit = 0;
        for (int i = 0; i < channels; ++i) {
            const DWORD bit = SpeakerBit(wav[size_t(i)]);
            EXPECT_NE(bit, 0u) << wav[size_t(i)] << " is no speaker position";
            EXPECT_GT(bit, previousBit) << "the WAVEFORMATEXTENSIBLE order is the mask's bit order";
            previousBit = bit;
            fromNames |= bit;
            ASSERT_GE(takes[size_t(i)], 0);
            ASSERT_LT(takes[size_t(i)], channels);
            EXPECT_EQ(AsSpeaker(opus[size_t(takes[size_t(i)])]), wav[size_t(i)])
                << "output channel " << i << " takes Opus channel " << takes[size_t(i)];
        }
        EXPECT_EQ(mask, fromNames) << "dwChannelMask is the positions' bits";

        const WavChannelLayout tool = WavLayoutForOpus(channels, kVorbisFamily);
        EXPECT_EQ(std::vector<int>(takes.begin(), takes.end()), tool.sourceChannel);
        // The tool writes a mask only where it writes WAVE_FORMAT_EXTENSIBLE.
        if (tool.extensible) {
            EXPECT_EQ(mask, tool.channelMask);
        }
    }
}

}  // namespace
