// The tool's own reading of the OpusTags comment header: well-formed headers
// give their vendor and comments; hostile counts and lengths are refused
// without reading past the packet; the text shown is safe for a terminal.

#include "tools/tessaline_decode/opus_tags.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ogg_craft.h"
#include "tests/fixtures/opus_corpus.h"

namespace {

void PutLength(OggBytes &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// "OpusTags", a vendor and count comments of which only the given ones follow.
OggBytes TagsWithCount(const std::string &vendor, uint32_t count, const std::vector<std::string> &comments)
{
    OggBytes out = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    PutLength(out, uint32_t(vendor.size()));
    out.insert(out.end(), vendor.begin(), vendor.end());
    PutLength(out, count);
    for (const std::string &comment : comments) {
        PutLength(out, uint32_t(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
    }
    return out;
}

TEST(OpusTags, AWellFormedHeaderGivesItsVendorAndComments)
{
    const OggBytes packet = MakeOpusTags("libopus 1.3", {"TITLE=Le Tombeau", "ARTIST=Ravel", "EMPTY="}, 7);
    OpusTags tags;
    ASSERT_TRUE(ParseOpusTags(packet.data(), packet.size(), &tags));
    EXPECT_EQ(tags.vendor, "libopus 1.3");
    EXPECT_EQ(tags.comments, (std::vector<std::string>{"TITLE=Le Tombeau", "ARTIST=Ravel", "EMPTY="}));

    const OggBytes none = MakeOpusTags("", {});
    ASSERT_TRUE(ParseOpusTags(none.data(), none.size(), &tags));
    EXPECT_EQ(tags.vendor, "");
    EXPECT_TRUE(tags.comments.empty());
}

TEST(OpusTags, MalformedHeadersAreRefusedWithinTheirBytes)
{
    const OggBytes good = TagsWithCount("v", 2, {"A=1", "B=2"});
    OggBytes wrongMagic = good;
    wrongMagic[4] = 'H';
    OggBytes vendorTooLong = good;
    vendorTooLong[8] = 0xFF;  // the vendor length's low byte: 255 bytes that are not there
    OggBytes commentTooLong = good;
    commentTooLong[good.size() - 7] = 0x7F;  // the second comment's length
    const struct {
        const char *name;
        OggBytes bytes;
    } cases[] = {
        {"empty", {}},
        {"magic only", OggBytes(good.begin(), good.begin() + 8)},
        {"wrong magic", wrongMagic},
        {"vendor length cut", OggBytes(good.begin(), good.begin() + 10)},
        {"vendor longer than the packet", vendorTooLong},
        {"no comment count", OggBytes(good.begin(), good.begin() + 13)},
        {"count of 2^32-1 in a short packet", TagsWithCount("v", 0xFFFFFFFFu, {"A=1"})},
        {"count beyond the comments present", TagsWithCount("v", 3, {"A=1", "B=2"})},
        {"comment longer than the packet", commentTooLong},
        {"comment cut", OggBytes(good.begin(), good.end() - 1)},
        {"vendor length 2^32-1",
         [] {
             OggBytes bytes = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
             PutLength(bytes, 0xFFFFFFFFu);
             return bytes;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the packet's bytes, so that a read past them is an
        // address sanitizer error rather than luck.
        std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.end());
        OpusTags tags;
        tags.vendor = "untouched";
        EXPECT_FALSE(ParseOpusTags(exact.empty() ? nullptr : exact.data(), exact.size(), &tags));
        EXPECT_EQ(tags.vendor, "untouched");
    }
    OpusTags tags;
    EXPECT_TRUE(ParseOpusTags(good.data(), good.size(), &tags));
}

TEST(OpusTags, TheCommentHeaderIsReadFromTheFileAcrossPages)
{
    const EncodedOpus encoded = EncodeSinePackets(1, 960, 5);
    // A 300 KiB comment (cover art, say) spread over several pages.
    const std::string art = "METADATA_BLOCK_PICTURE=" + std::string(300 * 1024, 'x');
    const OggBytes tags = MakeOpusTags("big", {"TITLE=t", art});
    const std::string path = WriteCorpusBytes("tags-spread", OggStreamBuilder(0x7A65u)
                                                                 .Page({MakeOpusHead(encoded.head)}, 0)
                                                                 .SpreadPacket(tags, 6, 0)
                                                                 .Page(encoded.packets, 5 * 960)
                                                                 .Bytes());
    OpusTags read;
    std::string error;
    ASSERT_TRUE(ReadOpusTagsFromFile(path, size_t(1) << 20, &read, &error)) << error;
    EXPECT_EQ(read.vendor, "big");
    ASSERT_EQ(read.comments.size(), 2u);
    EXPECT_EQ(read.comments[1].size(), art.size());
    // Beyond the limit it is not gathered.
    EXPECT_FALSE(ReadOpusTagsFromFile(path, 64 * 1024, &read, &error));
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

TEST(OpusTags, ShownTextHasNoControlCharacters)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"TITLE=plain", "TITLE=plain"},
        {"TITLE=caf\xC3\xA9 \xE6\x97\xA5", "TITLE=caf\xC3\xA9 \xE6\x97\xA5"},
        {"T=\x1B[2Jgone", "T=?[2Jgone"},
        {"T=a\nb\rc\td\x7F", "T=a?b?c?d?"},
        {"T=\xC2\x9B"
         "31m",
         "T=??31m"},             // C1 CSI
        {"T=\xFF\xC3", "T=??"},  // no UTF-8
        {"T=\xE6\x97", "T=??"},  // cut sequence
    };
    for (const auto &[text, shown] : cases)
        EXPECT_EQ(PrintableTagText(text), shown) << text;
}

}  // namespace
