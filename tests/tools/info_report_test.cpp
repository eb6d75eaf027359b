// --info's lines: a tag's value cut to the line, pictures summarised, the
// channel layout and the mapping table.

#include "tools/tessaline_decode/info_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/picture_craft.h"

namespace {

// Characters (code points) of UTF-8 text.
size_t Characters(const std::string &text)
{
    // Continuation bytes have the form 10xxxxxx and are left out, so each code point counts once,
    // by its lead byte. The two bytes C3 A9 count as one: C3 masks to C0, A9 to 80.
    size_t count = 0;
    for (const char ch : text)
        count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return count;
}

// Walks from lead byte to lead byte, checking that each is followed by as many continuation bytes
// as it announces. Empty text passes.
bool IsWellFormedUtf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The thresholds are tested from the highest down, as a lead of F0 or more would also
        // satisfy the lower ones. A byte from 80 to BF cannot start a character and gets length 0.
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        // Keeps the loop below from reading past the end when the text stops inside a character.
        // The subtraction cannot wrap, since i is below the size here.
        if (length == 0 || text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The label takes 15 columns and leaves 65 for the value. When a value is cut, the ellipsis and
// byte count come out of those 65: for 66 bytes the suffix is 14 characters, leaving 51 of the
// value; for 37000 bytes it is 17, leaving 48.
TEST(InfoReport, AValueLongerThanTheLineIsCutToItWithItsLength)
{
    const std::string label = "Tag:           ";
    struct Case {
        std::string value;
        std::string shown;
    };
    const std::string fits(65, 'a');
    // 70 bytes but 65 characters, so it stays whole only if the limit is measured in characters.
    const std::string wide = std::string(60, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // 65 characters
    const std::vector<Case> cases = {
        {"", ""},
        {"TITLE=Pavane", "TITLE=Pavane"},
        {fits, fits},
        {wide, wide},
        {fits + "b", std::string(51, 'a') + "... (66 bytes)"},
        {std::string(37000, 'Q'), std::string(48, 'Q') + "... (37000 bytes)"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Keeps the 37000-byte value out of the trace message.
        SCOPED_TRACE(cases[i].value.substr(0, 70));
        EXPECT_EQ(InfoLine("Tag:", cases[i].value), label + cases[i].shown);
    }
    // A cut counts characters and never splits one.
    std::string cyrillic;
    for (int i = 0; i < 100; ++i)
        cyrillic += "\xD0\x96";
    // 7 ASCII bytes and 100 two-byte letters make the 207 bytes reported. The 15-character suffix
    // leaves 50 characters: the 7 of the name and 43 letters.
    const std::string line = InfoLine("Tag:", "LYRICS=" + cyrillic);
    EXPECT_EQ(Characters(line), kInfoLineColumns);
    EXPECT_TRUE(IsWellFormedUtf8(line)) << line;
    EXPECT_NE(line.find("... (207 bytes)"), std::string::npos) << line;
}

// A comment header as the tool reads it, with a picture tag in it.
std::string PictureComment(const PictureFields &fields, const std::string &name = "METADATA_BLOCK_PICTURE")
{
    return name + "=" + EncodeBase64(MakePictureBlock(fields));
}

TEST(InfoReport, PicturesAreSummarisedAndNoTagLineIsLongerThanALine)
{
    PictureFields cover;
    cover.mime = "image/jpeg";
    cover.description = "Front";
    cover.width = 500;
    cover.height = 500;
    cover.depth = 24;
    // Base64 turns 3 bytes into 4 characters, so the data alone gives 27750 / 3 * 4 = 37000; the
    // block's other fields push the comment above that, as asserted below.
    cover.data.assign(27750, 0xAB);
    // A copy, so the two summaries differ just by type and description. This one's tag name is
    // also in lower case, which must still be recognised as a picture.
    PictureFields back = cover;
    back.type = 4;
    back.description = std::string(200, 'd');
    OpusTags tags;
    tags.vendor = "libopus 1.3.1";
    tags.comments = {"TITLE=Pavane",
                     PictureComment(cover),
                     PictureComment(back, "metadata_block_picture"),
                     "METADATA_BLOCK_PICTURE=not base64!",
                     "METADATA_BLOCK_PICTURE=" + EncodeBase64({0, 0, 0, 3}),
                     "COMMENT=" + std::string(500, 'c')};
    ASSERT_GT(tags.comments[1].size(), 37000u);
    const std::vector<std::string> lines = TagLines(tags);
    // One line for the encoder and one for each of the six comments, in the order of the tags.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Encoder:       libopus 1.3.1");
    EXPECT_EQ(lines[1], "Tag:           TITLE=Pavane");
    EXPECT_EQ(lines[2], "Picture:       Cover (front), image/jpeg, 500x500x24, 27750 bytes, \"Front\"");
    // The description is shortened until the line fits: 66 columns come before the opening quote,
    // and the quotes, nine letters and three dots fill the remaining 14.
    EXPECT_EQ(lines[3], "Picture:       Cover (back), image/jpeg, 500x500x24, 27750 bytes, \"ddddddddd...\"");
    EXPECT_EQ(lines[4], "Picture:       malformed (11 characters of METADATA_BLOCK_PICTURE)");
    EXPECT_EQ(lines[5], "Picture:       malformed (8 characters of METADATA_BLOCK_PICTURE)");
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(lines[6].rfind("Tag:           COMMENT=ccc", 0), 0u) << lines[6];
    for (const std::string &line : lines)
        EXPECT_LE(Characters(line), kInfoLineColumns) << line;

    // With no comments a single line says so, rather than the tags being left out silently.
    const std::vector<std::string> none = TagLines(OpusTags{"v", {}});
    EXPECT_EQ(none, (std::vector<std::string>{"Encoder:       v", "Tags:          none"}));
}

// The layout follows from the channel count and family, not from the table: stereo with the table
// 1 0 is still named FL FR, and just its mapping line changes.
TEST(InfoReport, FamiliesZeroAndOneNameTheirLayoutsOthersNone)
{
    struct Case {
        int channels;
        int family;
        std::vector<uint8_t> mapping;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {1, 0, {0}, {"Layout:        mono (FC)", "Mapping:       0"}},
        {2, 0, {0, 1}, {"Layout:        stereo (FL FR)", "Mapping:       0 1"}},
        {2, 1, {1, 0}, {"Layout:        stereo (FL FR)", "Mapping:       1 0"}},
        {3, 1, {0, 2, 1}, {"Layout:        3.0 (FL FC FR)", "Mapping:       0 2 1"}},
        {4, 1, {0, 1, 2, 3}, {"Layout:        quadraphonic (FL FR BL BR)", "Mapping:       0 1 2 3"}},
        {5, 1, {0, 4, 1, 2, 3}, {"Layout:        5.0 (FL FC FR BL BR)", "Mapping:       0 4 1 2 3"}},
        {6, 1, {0, 4, 1, 2, 3, 5}, {"Layout:        5.1 (FL FC FR BL BR LFE)", "Mapping:       0 4 1 2 3 5"}},
        {7, 1, {0, 4, 1, 2, 3, 5, 6}, {"Layout:        6.1 (FL FC FR SL SR BC LFE)", "Mapping:       0 4 1 2 3 5 6"}},
        {8,
         1,
         {0, 6, 1, 2, 3, 4, 5, 7},
         {"Layout:        7.1 (FL FC FR SL SR BL BR LFE)", "Mapping:       0 6 1 2 3 4 5 7"}},
        // A silent channel is the table's 255.
        {2, 1, {0, 255}, {"Layout:        stereo (FL FR)", "Mapping:       0 255"}},
        {3, 255, {0, 1, 2}, {"Layout:        none named by mapping family 255", "Mapping:       0 1 2"}},
        {2, 2, {0, 1}, {"Layout:        none named by mapping family 2", "Mapping:       0 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines[0]);
        OpusIdHeader header;
        header.nChannels = c.channels;
        header.nMappingFamily = c.family;
        // Each case's table has one entry per channel, which is how many the mapping line is
        // expected to print.
        std::copy(c.mapping.begin(), c.mapping.end(), header.ChannelMapping);
        EXPECT_EQ(ChannelLayoutLines(header), c.lines);
    }
}

// The wrapped lines are joined again and compared with the whole table, so an entry lost, repeated
// or split at a line break would show.
TEST(InfoReport, ALongMappingTableWrapsUnderItsLabel)
{
    OpusIdHeader header;
    header.nChannels = 255;
    header.nMappingFamily = 255;
    // Descending from 254 to 0, so the entries differ from their own channel numbers except at the
    // middle one, 127.
    for (int c = 0; c < 255; ++c)
        header.ChannelMapping[c] = uint8_t(254 - c);
    const std::vector<std::string> lines = ChannelLayoutLines(header);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("Mapping:       254 253 252 ", 0), 0u) << lines[1];
    std::string table;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), kInfoLineColumns) << lines[i];
        // The first table line starts with its label at column 0; the others are indented to the
        // column where the values start.
        EXPECT_EQ(lines[i].find_first_not_of(' ', 0), i == 1 ? 0u : kInfoLabelColumns) << lines[i];
        EXPECT_NE(lines[i].back(), ' ') << lines[i];
        // Lines carry no trailing space, so one is put back here to separate the last entry of a
        // line from the first of the next.
        table += lines[i].substr(kInfoLabelColumns) + " ";
    }
    std::string expected;
    for (int c = 0; c < 255; ++c)
        expected += std::to_string(254 - c) + " ";
    EXPECT_EQ(table, expected);
}

// The names --info gives in Opus order and the WAV writer's reordering into
// the speaker mask's order describe the same speakers.
TEST(InfoReport, TheSpeakerNamesAgreeWithTheWavLayouts)
{
    // Listed in ascending order of the mask bits, which is the order a WAV file stores its
    // channels in. The walk below relies on this, so the entries must not be rearranged.
    const std::vector<std::pair<uint32_t, std::string>> maskNames = {
        {SPEAKER_FRONT_LEFT, "FL"},     {SPEAKER_FRONT_RIGHT, "FR"}, {SPEAKER_FRONT_CENTER, "FC"},
        {SPEAKER_LOW_FREQUENCY, "LFE"}, {SPEAKER_BACK_LEFT, "BL"},   {SPEAKER_BACK_RIGHT, "BR"},
        {SPEAKER_BACK_CENTER, "BC"},    {SPEAKER_SIDE_LEFT, "SL"},   {SPEAKER_SIDE_RIGHT, "SR"},
    };
    for (int channels = 3; channels <= 8; ++channels) {
        SCOPED_TRACE(channels);
        const std::vector<std::string> speakers = OpusSpeakerNames(channels, 1);
        const WavChannelLayout wav = WavLayoutForOpus(channels, 1);
        ASSERT_EQ(speakers.size(), size_t(channels));
        std::vector<std::string> inMaskOrder;
        for (const auto &[bit, name] : maskNames)
            if (wav.channelMask & bit)
                inMaskOrder.push_back(name);
        // Together with the size check above, this makes sure that the mask names one speaker per
        // channel before the lists are indexed.
        ASSERT_EQ(inMaskOrder.size(), size_t(channels));
        // sourceChannel gives, for each WAV channel, the Opus channel that feeds it. With three
        // channels Opus has FL FC FR and the mask order is FL FR FC, so the names agree when it
        // reads 0 2 1.
        for (int i = 0; i < channels; ++i)
            EXPECT_EQ(speakers[size_t(wav.sourceChannel[size_t(i)])], inMaskOrder[size_t(i)]) << "WAV channel " << i;
    }
}

}  // namespace
