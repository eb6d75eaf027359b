// The tool's reading of METADATA_BLOCK_PICTURE tags: base64, the FLAC picture
// block with every length checked, and the one-line summary --info prints.

#include "tools/tessaline_decode/picture_block.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/picture_craft.h"

namespace {

// Padding is optional on input: "TQ" and "TQ==" both give one byte, since two characters carry 12
// bits and only the first 8 make a byte.
TEST(PictureBlock, Base64DecodesTheStandardAlphabetWithOrWithoutPadding)
{
    struct Case {
        std::string text;
        std::string bytes;
    };
    // "+/+/" uses the last two values of the alphabet, 62 and 63. The bytes of the last case start
    // with NUL, so its string needs the explicit length 6; without it the expected text would be
    // empty.
    const std::vector<Case> cases = {
        {"", ""},
        {"TQ==", "M"},
        {"TQ", "M"},
        {"TWE=", "Ma"},
        {"TWE", "Ma"},
        {"TWFu", "Man"},
        {"+/+/", "\xfb\xff\xbf"},
        {"AAECAwQF", std::string("\x00\x01\x02\x03\x04\x05", 6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(DecodeBase64(c.text, &bytes));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    }
    // What the crafting side encodes comes back.
    std::vector<uint8_t> all;
    for (int value = 0; value < 256; ++value)
        all.push_back(uint8_t(value));
    // Lengths 0 to 6 meet each remainder of 3 at least twice, so endings with no, one and two
    // padding characters are decoded both with and without a full group before them.
    for (size_t length = 0; length < 7; ++length) {
        const std::vector<uint8_t> part(all.begin(), all.begin() + ptrdiff_t(length));
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(DecodeBase64(EncodeBase64(part), &bytes)) << length;
        EXPECT_EQ(bytes, part);
    }
    std::vector<uint8_t> bytes;
    // 256 bytes are 85 full groups and one byte over, so this long text ends in "==".
    ASSERT_TRUE(DecodeBase64(EncodeBase64(all), &bytes));
    EXPECT_EQ(bytes, all);
}

// Refusal covers the whole text, even when a valid group comes first, as in "TWFuT".
TEST(PictureBlock, Base64RefusesWhatIsNoBase64AndLeavesTheBytesAlone)
{
    // A lone last character holds 6 bits, too few for a byte. The others are the URL alphabet's
    // '-' and '_', white space, padding inside a group, padding of the wrong length or after a
    // full group, and bytes beyond ASCII.
    for (const std::string text : {"T", "TWFuT", "TW-u", "TW_u", "TW u", "TW\nu", "T=Fu", "TQ===", "=",
                                   "TWFu=", "TWFu==", "TWF==", "TWFu\xc3\xa9"}) {
        SCOPED_TRACE(text);
        // A marker value: output written before the error was noticed would replace or extend it.
        std::vector<uint8_t> bytes = {7};
        EXPECT_FALSE(DecodeBase64(text, &bytes));
        EXPECT_EQ(bytes, std::vector<uint8_t>{7});
    }
}

// The name must match as a whole up to the first '=', whatever its case; the value is what follows
// and may be empty.
TEST(PictureBlock, APictureCommentIsNamedInAnyCase)
{
    std::string value;
    EXPECT_TRUE(IsPictureComment("METADATA_BLOCK_PICTURE=AAAA", &value));
    EXPECT_EQ(value, "AAAA");
    EXPECT_TRUE(IsPictureComment("metadata_block_Picture=", &value));
    EXPECT_EQ(value, "");
    // In turn: no '=', a name one letter too long, one too short, the name inside another tag's
    // value, and a different tag.
    for (const char *other : {"METADATA_BLOCK_PICTURE", "METADATA_BLOCK_PICTUREX=AAAA", "METADATA_BLOCK_PICTUR=AAAA",
                              "TITLE=METADATA_BLOCK_PICTURE=AAAA", "COVERART=AAAA"})
        EXPECT_FALSE(IsPictureComment(other, &value)) << other;
}

// The numbers all differ, so two fields read in the wrong order would show. The description has a
// two-byte letter, which tells a length in bytes from one in characters.
TEST(PictureBlock, AWellFormedBlockGivesEveryField)
{
    PictureFields fields;
    fields.type = 4;
    fields.mime = "image/png";
    fields.description = "Rückseite";
    fields.width = 640;
    fields.height = 480;
    fields.depth = 8;
    fields.colours = 256;
    fields.data = std::vector<uint8_t>(1234, 0x5A);
    const std::vector<uint8_t> block = MakePictureBlock(fields);
    PictureBlock picture;
    ASSERT_TRUE(ParsePictureBlock(block.data(), block.size(), &picture));
    EXPECT_EQ(picture.type, 4u);
    EXPECT_EQ(picture.mime, "image/png");
    EXPECT_EQ(picture.description, "Rückseite");
    EXPECT_EQ(picture.width, 640u);
    EXPECT_EQ(picture.height, 480u);
    EXPECT_EQ(picture.depth, 8u);
    EXPECT_EQ(picture.colours, 256u);
    EXPECT_EQ(picture.data, fields.data);
}

// The block must fill its bytes exactly: with a 10-byte MIME type, no description and 3 data bytes
// it is 45 bytes long, so sizes 0 to 44 and 46 are refused.
TEST(PictureBlock, EveryCutAndEveryHostileLengthIsRefused)
{
    PictureFields fields;
    fields.data = {1, 2, 3};
    const std::vector<uint8_t> block = MakePictureBlock(fields);
    PictureBlock picture;
    // One object serves all the refusals below, so the check at the end catches a partial write by
    // any of them, such as a cut after the MIME type was read.
    picture.mime = "untouched";
    for (size_t size = 0; size < block.size(); ++size)
        EXPECT_FALSE(ParsePictureBlock(block.data(), size, &picture)) << size << " of " << block.size() << " bytes";
    std::vector<uint8_t> longer = block;
    longer.push_back(0);
    EXPECT_FALSE(ParsePictureBlock(longer.data(), longer.size(), &picture)) << "a byte after the data";
    // Each length field in turn names more than is left.
    const size_t mimeLength = 4;
    // Each offset steps over the 4-byte length and the text before it, giving 4, 18 and 38 here.
    // The 16 is width, height, depth and colours, 4 bytes each.
    const size_t descriptionLength = mimeLength + 4 + fields.mime.size();
    const size_t dataLength = descriptionLength + 4 + fields.description.size() + 16;
    for (const size_t at : {mimeLength, descriptionLength, dataLength}) {
        std::vector<uint8_t> hostile = block;
        // The length becomes 2^32-1. A 32-bit sum of position and length would wrap, 8 +
        // 0xFFFFFFFF giving 7, and look as if it fitted.
        for (size_t i = 0; i < 4; ++i)
            hostile[at + i] = 0xFF;
        EXPECT_FALSE(ParsePictureBlock(hostile.data(), hostile.size(), &picture)) << "length at " << at;
    }
    EXPECT_FALSE(ParsePictureBlock(nullptr, 0, &picture));
    EXPECT_EQ(picture.mime, "untouched");
}

TEST(PictureBlock, TheSummaryNamesTypeMimeSizeAndDescription)
{
    struct Case {
        PictureFields fields;
        std::string summary;
    };
    // The cases share a width of 200 columns, which none of them reaches, so nothing here is cut.
    std::vector<Case> cases(6);
    cases[0].fields.type = 3;
    cases[0].fields.mime = "image/jpeg";
    cases[0].fields.width = 600;
    cases[0].fields.height = 600;
    cases[0].fields.depth = 24;
    cases[0].fields.data.assign(27654, 0);
    cases[0].summary = "Cover (front), image/jpeg, 600x600x24, 27654 bytes";
    // Copied only after case 0 is complete; the description then adds a quoted part, with its
    // escape character shown as '?'.
    cases[1].fields = cases[0].fields;
    cases[1].fields.type = 0;
    cases[1].fields.description = "the band\x1b[2J";
    cases[1].summary = "Other, image/jpeg, 600x600x24, 27654 bytes, \"the band?[2J\"";
    cases[2].fields.type = 20;
    cases[2].fields.mime = "image/gif";
    cases[2].fields.width = 32;
    cases[2].fields.height = 32;
    cases[2].fields.depth = 8;
    cases[2].fields.colours = 16;
    cases[2].fields.data.assign(100, 0);
    cases[2].summary = "Publisher/Studio logotype, image/gif, 32x32x8 (16 colours), 100 bytes";
    // One past the last named type, 20, so the number itself is shown.
    cases[3].fields.type = 21;
    cases[3].fields.mime = "image/png";
    cases[3].summary = "type 21, image/png, 0x0x0, 0 bytes";
    cases[4].fields.type = 3;
    // This MIME type marks the data as a URL, which replaces the dimensions and the byte count in
    // the summary.
    cases[4].fields.mime = "-->";
    const std::string url = "http://example.org/cover.jpg";
    cases[4].fields.data.assign(url.begin(), url.end());
    cases[4].summary = "Cover (front), a link to http://example.org/cover.jpg";
    cases[5].fields.type = 17;
    cases[5].fields.mime = "";
    cases[5].summary = "A bright coloured fish, no MIME type, 0x0x0, 0 bytes";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary);
        const std::vector<uint8_t> block = MakePictureBlock(c.fields);
        PictureBlock picture;
        ASSERT_TRUE(ParsePictureBlock(block.data(), block.size(), &picture));
        EXPECT_EQ(PictureSummary(picture, 200), c.summary);
    }
}

// The limit applies to the whole summary, with the dots and the closing quote counted in it.
TEST(PictureBlock, ALongDescriptionOrLinkIsCutToTheColumns)
{
    PictureFields described;
    described.mime = "image/png";
    described.description = std::string(100, 'd');
    PictureFields linked;
    linked.mime = "-->";
    const std::string url = "http://example.org/" + std::string(100, 'u');
    linked.data.assign(url.begin(), url.end());
    const std::string front = "Cover (front), image/png, 0x0x0, 0 bytes, \"";
    const std::string link = "Cover (front), a link to http://example.org/";
    struct Case {
        PictureFields fields;
        size_t columns;
        std::string summary;
    };
    // At 65 columns the 43 characters of front leave room for 18 letters and 4 closing characters;
    // the 44 of link leave 18 and 3 dots. At 40 even front does not fit, so the text stays whole.
    const std::vector<Case> cases = {
        {described, 200, front + std::string(100, 'd') + "\""},
        {described, 65, front + std::string(65 - front.size() - 4, 'd') + "...\""},
        {linked, 65, link + std::string(65 - link.size() - 3, 'u') + "..."},
        // No room for the text at all: the rest is as it is, for the line to cut.
        {described, 40, front + std::string(100, 'd') + "\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.columns);
        const std::vector<uint8_t> block = MakePictureBlock(c.fields);
        PictureBlock picture;
        ASSERT_TRUE(ParsePictureBlock(block.data(), block.size(), &picture));
        EXPECT_EQ(PictureSummary(picture, c.columns), c.summary);
    }
}

}  // namespace
