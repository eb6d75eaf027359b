// ParseOpusIdHeader: a table of packets built byte by byte, and the headers
// of files made by opusenc, checked against opusinfo's reading of them.

#include "opus/opus_id_header.h"
#include "tests/fixtures/opus_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Field values of a packet to build; Bytes() lays them out as the format does.
struct HeaderFields {
    // The defaults describe a valid 19-byte stereo header, so each case sets only the fields it is
    // about.
    std::string magic = "OpusHead";
    uint8_t version = 1;
    uint8_t channels = 2;
    uint16_t preSkip = 312;
    uint32_t rate = 48000;
    // Kept as the raw 16 bits; the parser reads them as signed, so 0xFF00 comes back as -256.
    uint16_t gain = 0;
    uint8_t family = 0;
    // Only written for family != 0 (or when forced, to test lengths).
    uint8_t streams = 1;
    uint8_t coupled = 1;
    // Its length is not tied to `channels`, so a case can build a packet whose table doesn't match
    // its count.
    std::vector<uint8_t> mapping;
    std::vector<uint8_t> trailing;

    // Numbers go out low byte first: a pre-skip of 312 (0x0138) becomes 0x38, 0x01. The fixed part
    // is 8 + 1 + 1 + 2 + 4 + 2 + 1 = 19 bytes; another family adds two count bytes and the
    // mapping, so six channels give 27.
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> b(magic.begin(), magic.end());
        b.push_back(version);
        b.push_back(channels);
        b.push_back(uint8_t(preSkip & 0xFF));
        b.push_back(uint8_t(preSkip >> 8));
        for (int shift = 0; shift < 32; shift += 8)
            b.push_back(uint8_t((rate >> shift) & 0xFF));
        b.push_back(uint8_t(gain & 0xFF));
        b.push_back(uint8_t(gain >> 8));
        b.push_back(family);
        if (family != 0) {
            b.push_back(streams);
            b.push_back(coupled);
            b.insert(b.end(), mapping.begin(), mapping.end());
        }
        b.insert(b.end(), trailing.begin(), trailing.end());
        return b;
    }
};

// The mapping is taken as given; a well-formed packet needs one entry for each channel from the
// caller.
HeaderFields Family1(uint8_t channels, uint8_t streams, uint8_t coupled, std::vector<uint8_t> mapping)
{
    HeaderFields h;
    h.family = 1;
    h.channels = channels;
    h.streams = streams;
    h.coupled = coupled;
    h.mapping = std::move(mapping);
    return h;
}

// The entries are bytes, so a count of 255 gives 0 to 254 and stops just short of 255, the value
// for a silent channel.
std::vector<uint8_t> Identity(int count)
{
    std::vector<uint8_t> m(count);
    for (int i = 0; i < count; ++i)
        m[i] = uint8_t(i);
    return m;
}

// The parser gets a heap copy of exactly the packet's size, so that a read
// past the end shows up under AddressSanitizer.
bool Parse(const std::vector<uint8_t> &bytes, OpusIdHeader *out)
{
    // An empty packet still gets one byte of storage, so the parser sees a real pointer with
    // length 0 and has to refuse it for its length, not for a null pointer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty())
        std::memcpy(exact.get(), bytes.data(), bytes.size());
    return ParseOpusIdHeader(exact.get(), int32_t(bytes.size()), out);
}

// The integers are wider than the packet's fields, so a wrong sign extension shows: a pre-skip of
// 0xFFFF must read as 65535, not -1.
struct Expected {
    int32_t version;
    int32_t channels;
    int32_t preSkip;
    uint32_t rate;
    int32_t gain;
    int32_t family;
    int32_t streams;
    int32_t coupled;
    std::vector<uint8_t> mapping;  // first `channels` entries (family 0: the two implied ones)
};

struct AcceptCase {
    const char *name;
    std::vector<uint8_t> bytes;
    Expected expected;
};

void ExpectFields(const OpusIdHeader &h, const Expected &e)
{
    EXPECT_EQ(h.nVersion, e.version);
    EXPECT_EQ(h.nChannels, e.channels);
    EXPECT_EQ(h.nPreSkip, e.preSkip);
    EXPECT_EQ(h.nInputSampleRate, e.rate);
    EXPECT_EQ(h.nOutputGain, e.gain);
    EXPECT_EQ(h.nMappingFamily, e.family);
    EXPECT_EQ(h.nStreams, e.streams);
    EXPECT_EQ(h.nCoupled, e.coupled);
    // Only the listed entries are compared; what the parser leaves in the rest of the table is not
    // checked here.
    for (size_t i = 0; i < e.mapping.size(); ++i)
        EXPECT_EQ(h.ChannelMapping[i], e.mapping[i]) << "mapping entry " << i;
}

// Within a block one HeaderFields is changed step by step, so a case inherits what the earlier
// ones set. Reordering the lines or adding one in between changes the packets after it.
std::vector<AcceptCase> AcceptCases()
{
    std::vector<AcceptCase> cases;
    {
        HeaderFields h;
        h.rate = 44100;
        cases.push_back({"Family0StereoV1", h.Bytes(), {1, 2, 312, 44100, 0, 0, 1, 1, {0, 1}}});
        // From version 2 on, bytes after the header are allowed; versions 0 and 1 with the same
        // extra byte are in RefuseCases. Version 15 is the highest accepted.
        h.version = 2;
        h.trailing = {0xAB};
        cases.push_back({"Version2AllowsTrailingByte", h.Bytes(), {2, 2, 312, 44100, 0, 0, 1, 1, {0, 1}}});
        h.version = 15;
        h.trailing = std::vector<uint8_t>(40, 0x00);
        cases.push_back({"Version15AllowsTrailingBytes", h.Bytes(), {15, 2, 312, 44100, 0, 0, 1, 1, {0, 1}}});
    }
    {
        HeaderFields h;
        h.version = 0;
        h.channels = 1;
        h.preSkip = 0;
        // Mono has no coupled stream, yet both implied mapping entries, 0 and 1, are expected in
        // the record.
        cases.push_back({"Family0MonoV0", h.Bytes(), {0, 1, 0, 48000, 0, 0, 1, 0, {0, 1}}});
    }
    {
        HeaderFields h;
        h.gain = 0xFF00;
        h.preSkip = 0xFFFF;
        h.rate = 0xFFFFFFFFu;
        cases.push_back(
            {"UnsignedPreSkipSignedGainFullRate", h.Bytes(), {1, 2, 65535, 0xFFFFFFFFu, -256, 0, 1, 1, {0, 1}}});
        // The pre-skip of 0xFFFF from the case before still holds, hence 65535 in the next two
        // cases as well.
        h.gain = 0x7FFF;
        h.rate = 0;
        cases.push_back({"GainMaxPositive", h.Bytes(), {1, 2, 65535, 0, 32767, 0, 1, 1, {0, 1}}});
        h.gain = 0x8000;
        cases.push_back({"GainMinNegative", h.Bytes(), {1, 2, 65535, 0, -32768, 0, 1, 1, {0, 1}}});
    }
    {
        HeaderFields h = Family1(6, 4, 2, {0, 4, 1, 2, 3, 5});
        std::vector<uint8_t> bytes = h.Bytes();
        EXPECT_EQ(bytes.size(), 27u);
        cases.push_back({"Family1SurroundSix", bytes, {1, 6, 312, 48000, 0, 1, 4, 2, {0, 4, 1, 2, 3, 5}}});
    }
    // 200 + 55 = 255 is the largest sum accepted, and 254 the largest entry that is not the silent
    // one. One more coupled stream makes the sum 256, which RefuseCases covers.
    cases.push_back({"Family1Streams200Coupled55",
                     Family1(2, 200, 55, {0, 254}).Bytes(),
                     {1, 2, 312, 48000, 0, 1, 200, 55, {0, 254}}});
    // The counts add up to 1, so 255 would be far out of range as an index; it passes because it
    // marks a silent channel.
    cases.push_back({"MappingSilentWhateverCounts",
                     Family1(3, 1, 0, {255, 0, 255}).Bytes(),
                     {1, 3, 312, 48000, 0, 1, 1, 0, {255, 0, 255}}});
    // The upper limit is inclusive: with 2 + 1 = 3 an entry of 3 is accepted, while RefuseCases
    // has 4 refused.
    cases.push_back(
        {"MappingEqualToStreamsPlusCoupled", Family1(2, 2, 1, {3, 0}).Bytes(), {1, 2, 312, 48000, 0, 1, 2, 1, {3, 0}}});
    {
        // The other non-zero families are read with the same layout as family 1: two counts, then
        // the mapping. The family number itself is stored unchanged.
        HeaderFields h = Family1(1, 1, 0, {0});
        h.family = 255;
        cases.push_back({"AnyNonZeroFamily255", h.Bytes(), {1, 1, 312, 48000, 0, 255, 1, 0, {0}}});
        h.family = 2;
        cases.push_back({"AnyNonZeroFamily2", h.Bytes(), {1, 1, 312, 48000, 0, 2, 1, 0, {0}}});
        h.family = 1;
        h.version = 3;
        h.trailing = {1, 2, 3};
        cases.push_back({"Family1Version3Trailing", h.Bytes(), {3, 1, 312, 48000, 0, 1, 1, 0, {0}}});
    }
    {
        // Both packets reach a sum of 255 with the longest possible table, 21 + 255 = 276 bytes:
        // once by streams alone, once as 128 + 127.
        HeaderFields h = Family1(255, 255, 0, Identity(255));
        cases.push_back({"Family1MaxChannels", h.Bytes(), {1, 255, 312, 48000, 0, 1, 255, 0, Identity(255)}});
        HeaderFields coupled = Family1(255, 128, 127, Identity(255));
        cases.push_back(
            {"Family1StreamsPlusCoupled255", coupled.Bytes(), {1, 255, 312, 48000, 0, 1, 128, 127, Identity(255)}});
    }
    return cases;
}

struct RefuseCase {
    const char *name;
    std::vector<uint8_t> bytes;
};

// Most packets here break a single rule, so that a refusal can be traced to it. Names may repeat,
// because the instantiation below adds the case's index.
std::vector<RefuseCase> RefuseCases()
{
    std::vector<RefuseCase> cases;
    const HeaderFields good;
    {
        HeaderFields h = good;
        h.magic = "OpusHeaD";
        cases.push_back({"MagicCase", h.Bytes()});
        h.magic = "OpusTags";
        cases.push_back({"CommentMagic", h.Bytes()});
        // The explicit length keeps the leading zero byte; built from the literal alone, the
        // string would end there and be empty.
        h.magic = std::string("\0pusHead", 8);
        cases.push_back({"MagicFirstByte", h.Bytes()});
    }
    // 0x10 is the first value past the accepted 0 to 15. The others check that the upper four bits
    // refuse a header whatever the lower four hold.
    for (uint8_t version : {uint8_t(0x10), uint8_t(0x11), uint8_t(0x80), uint8_t(0xFF)}) {
        HeaderFields h = good;
        h.version = version;
        h.trailing = {0};
        cases.push_back({"VersionUpperBits", h.Bytes()});
    }
    {
        HeaderFields h = good;
        h.channels = 0;
        cases.push_back({"ZeroChannelsFamily0", h.Bytes()});
        // With no channels and an empty mapping the length of 21 bytes is consistent, which leaves
        // the channel count as the only reason to refuse.
        HeaderFields f1 = Family1(0, 1, 0, {});
        cases.push_back({"ZeroChannelsFamily1", f1.Bytes()});
        // Family 0 carries no mapping and implies its layout, so it allows one or two channels
        // only.
        h.channels = 3;
        cases.push_back({"Family0ThreeChannels", h.Bytes()});
        h.channels = 255;
        cases.push_back({"Family0MaxChannels", h.Bytes()});
    }
    {
        HeaderFields h = good;
        h.trailing = {0};
        cases.push_back({"Version1TrailingByte", h.Bytes()});
        h.version = 0;
        cases.push_back({"Version0TrailingByte", h.Bytes()});
        // The exact length for two channels is 21 + 2 = 23 bytes; this packet has 24, so the limit
        // on version 1 must count the mapping too.
        HeaderFields f1 = Family1(2, 1, 1, {0, 1});
        f1.trailing = {0};
        cases.push_back({"Family1Version1TrailingByte", f1.Bytes()});
    }
    cases.push_back({"Family1NoStreams", Family1(1, 0, 0, {0}).Bytes()});
    // Coupled streams are a part of the streams, so two of them cannot come out of one.
    cases.push_back({"Family1CoupledAboveStreams", Family1(2, 1, 2, {0, 1}).Bytes()});
    cases.push_back({"Family1SumAbove255", Family1(2, 200, 56, {0, 1}).Bytes()});
    // The coupled count is not above the stream count, so only the sum of 510 can refuse this.
    // Added up in eight bits it would wrap to 254 and pass, so the parser has to use a wider type.
    cases.push_back({"Family1SumAbove255Coupled255", Family1(1, 255, 255, {0}).Bytes()});
    cases.push_back({"MappingAboveStreamsPlusCoupled", Family1(2, 2, 1, {0, 4}).Bytes()});
    // 254 gets no exemption: only 255 means silent, and the largest index allowed here is 1 + 0 =
    // 1.
    cases.push_back({"MappingJustBelowSilent", Family1(1, 1, 0, {254}).Bytes()});
    {
        std::vector<uint8_t> cut = Family1(6, 4, 2, {0, 4, 1, 2, 3, 5}).Bytes();
        // Starting from 27 bytes, dropping 1 to 6 cuts into the mapping, 7 removes the coupled
        // count as well, and 8 leaves the 19 fixed bytes that promise a table which isn't there.
        for (size_t drop = 1; drop <= 8; ++drop) {
            std::vector<uint8_t> shorter(cut.begin(), cut.end() - drop);
            cases.push_back({"Family1CutShort", shorter});
        }
        // Exactly 19 bytes with a non-zero family: no room for the stream count.
        HeaderFields f1 = good;
        f1.family = 1;
        std::vector<uint8_t> nineteen = f1.Bytes();
        nineteen.resize(19);
        cases.push_back({"Family1NoStreamCountByte", nineteen});
    }
    {
        const std::vector<uint8_t> full = good.Bytes();
        // Lengths 0 to 18 end inside or right after each field in turn, including the empty packet
        // and a bare magic of eight bytes.
        for (size_t length = 0; length < 19; ++length)
            cases.push_back({"ShorterThan19", std::vector<uint8_t>(full.begin(), full.begin() + length)});
    }
    return cases;
}

// A record with every field set to a recognisable value.
OpusIdHeader Sentinel(uint8_t b)
{
    OpusIdHeader h;
    // The integers become the negated value, -204 for 0xCC, which none of the accepted cases
    // expects, so a field that the parser fails to store shows up as a mismatch.
    h.nVersion = h.nChannels = h.nPreSkip = h.nOutputGain = h.nMappingFamily = h.nStreams = h.nCoupled = -int32_t(b);
    h.nInputSampleRate = b;
    for (uint8_t &m : h.ChannelMapping)
        m = b;
    return h;
}

// Compares member by member, with the whole mapping table, because a memcmp would also look at any
// padding between the members. A field added to the record has to be added here too.
bool SameRecord(const OpusIdHeader &a, const OpusIdHeader &b)
{
    return a.nVersion == b.nVersion && a.nChannels == b.nChannels && a.nPreSkip == b.nPreSkip &&
           a.nInputSampleRate == b.nInputSampleRate && a.nOutputGain == b.nOutputGain &&
           a.nMappingFamily == b.nMappingFamily && a.nStreams == b.nStreams && a.nCoupled == b.nCoupled &&
           std::equal(std::begin(a.ChannelMapping), std::end(a.ChannelMapping), std::begin(b.ChannelMapping));
}

// GoogleTest finds these overloads by argument type and uses them in its messages; without them it
// would dump the raw bytes of a case.
void PrintTo(const AcceptCase &c, std::ostream *os) { *os << c.name; }
void PrintTo(const RefuseCase &c, std::ostream *os) { *os << c.name << " (" << c.bytes.size() << " bytes)"; }

class AcceptTable : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptTable, FieldsAreStored)
{
    OpusIdHeader h = Sentinel(0xCC);
    ASSERT_TRUE(Parse(GetParam().bytes, &h));
    ExpectFields(h, GetParam().expected);
}

// The case name becomes part of the test's name, so it must be unique in this table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(OpusIdHeader, AcceptTable, ::testing::ValuesIn(AcceptCases()),
                         [](const ::testing::TestParamInfo<AcceptCase> &info) { return std::string(info.param.name); });

class RefuseTable : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(RefuseTable, IsRefused)
{
    OpusIdHeader h;
    EXPECT_FALSE(Parse(GetParam().bytes, &h)) << GetParam().bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(OpusIdHeader, RefuseTable, ::testing::ValuesIn(RefuseCases()),
                         [](const ::testing::TestParamInfo<RefuseCase> &info) {
                             // The index is needed because several cases share a name, such as the
                             // 19 packets called "ShorterThan19"; GoogleTest doesn't accept
                             // duplicate names.
                             return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

// The buffer holds a complete valid header each time and only the length given is short, so the
// parser must go by the length. The record has to come back untouched, which means that nothing is
// stored before the length check.
TEST(OpusIdHeader, ShortPacketIsRefusedBeforeAnyField)
{
    const std::vector<uint8_t> full = HeaderFields().Bytes();
    for (int32_t length = 0; length < 19; ++length) {
        OpusIdHeader h = Sentinel(0x5A);
        EXPECT_FALSE(ParseOpusIdHeader(full.data(), length, &h));
        EXPECT_TRUE(SameRecord(h, Sentinel(0x5A))) << "length " << length;
    }
}

TEST(OpusIdHeader, NullArgumentsAndNegativeLengthAreRefused)
{
    const std::vector<uint8_t> good = HeaderFields().Bytes();
    OpusIdHeader h;
    EXPECT_FALSE(ParseOpusIdHeader(nullptr, int32_t(good.size()), &h));
    EXPECT_FALSE(ParseOpusIdHeader(good.data(), int32_t(good.size()), nullptr));
    EXPECT_FALSE(ParseOpusIdHeader(good.data(), -1, &h));
    EXPECT_FALSE(ParseOpusIdHeader(good.data(), INT32_MIN, &h));
    // The same packet passes with proper arguments, so the refusals above come from the arguments
    // and not from the bytes.
    EXPECT_TRUE(ParseOpusIdHeader(good.data(), int32_t(good.size()), &h));
}

TEST(OpusIdHeader, ExtraBytesBeyondLengthAreNotRead)
{
    // A version-1 header inside a larger buffer: only `length` bytes count.
    std::vector<uint8_t> buffer = HeaderFields().Bytes();
    buffer.push_back(0x77);
    OpusIdHeader h;
    // With length 19 the byte 0x77 lies outside the packet and must not matter; with length 20 it
    // is a trailing byte, which version 1 forbids.
    EXPECT_TRUE(ParseOpusIdHeader(buffer.data(), 19, &h));
    EXPECT_FALSE(ParseOpusIdHeader(buffer.data(), 20, &h));
}

// ---- Headers of real files --------------------------------------------------

// What opusinfo (an independent reader) reports about the first stream.
struct OpusInfoReport {
    // -1 stands for a line that was not found, a value that no parsed header can match. The
    // optional members stay empty for family 0, where opusinfo prints no stream layout.
    int preSkip = -1;
    int channels = -1;
    long long rate = -1;
    std::optional<int> streams;
    std::optional<int> coupled;
    std::optional<int> family;
    std::vector<int> mapping;
};

// The decimal number that follows `label` in `text`, if any.
std::optional<long long> NumberAfter(const std::string &text, const std::string &label)
{
    // Only the first occurrence counts, which is how the report stays with the first stream.
    const size_t at = text.find(label);
    if (at == std::string::npos)
        return std::nullopt;
    size_t pos = at + label.size();
    size_t end = pos;
    // Digits only: a sign or a second space after the label gives no number at all, not a partial
    // one.
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == pos)
        return std::nullopt;
    return std::stoll(text.substr(pos, end - pos));
}

OpusInfoReport RunOpusInfo(const std::string &path)
{
    // Named per process: another process may run opusinfo on the same file at the same time.
    const std::string out = TestTempDir() + "/opusinfo-" + std::to_string(std::hash<std::string>()(path)) + "-" +
                            std::to_string(::getpid()) + ".txt";
    // The single quotes carry spaces through the shell but not a quote inside the path. A failed
    // run is recorded without stopping, and the values missing from its text then read as -1.
    EXPECT_EQ(RunCommand("opusinfo '" + path + "' > '" + out + "' 2>&1"), 0);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::remove(out.c_str());

    OpusInfoReport report;
    report.preSkip = int(NumberAfter(s, "Pre-skip: ").value_or(-1));
    report.channels = int(NumberAfter(s, "Channels: ").value_or(-1));
    report.rate = NumberAfter(s, "Original sample rate: ").value_or(-1);
    if (auto streams = NumberAfter(s, "Streams: ")) {
        report.streams = int(*streams);
        report.coupled = int(NumberAfter(s, "Coupled: ").value_or(-1));
    }
    if (auto family = NumberAfter(s, "Channel Mapping Family: ")) {
        report.family = int(*family);
        const size_t open = s.find("Map: [");
        // If "Map: [" isn't found, the search starts at npos and finds nothing either, so the
        // check below covers both.
        const size_t close = s.find(']', open);
        if (open != std::string::npos && close != std::string::npos) {
            // The 6 is the length of "Map: [". From "Map: [0,4,1,2,3,5]" this leaves
            // "0,4,1,2,3,5", which is split at the commas.
            std::stringstream list(s.substr(open + 6, close - open - 6));
            std::string item;
            while (std::getline(list, item, ','))
                report.mapping.push_back(std::stoi(item));
        }
    }
    return report;
}

struct FileCase {
    const char *name;
    OpusCorpusRecipe recipe;
    int32_t family;  // from the channel count: families 0 (1-2) and 1 (surround)
};

void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

class RealFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(RealFiles, HeaderMatchesOpusInfo)
{
    const FileCase &c = GetParam();
    const std::string path = OpusCorpusFile(c.recipe);
    const std::vector<OggPacketRecord> first = ReadOggPackets(path, 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].bos);
    // A reference into `first`, which therefore has to outlive every use of the packet below.
    const std::vector<uint8_t> &packet = first[0].data;

    OpusIdHeader h;
    ASSERT_TRUE(Parse(packet, &h));
    EXPECT_EQ(h.nVersion, 1);
    EXPECT_EQ(h.nChannels, c.recipe.channels);
    EXPECT_EQ(h.nInputSampleRate, uint32_t(c.recipe.inputRate));
    EXPECT_EQ(h.nOutputGain, 0);
    EXPECT_EQ(h.nMappingFamily, c.family);
    // 19 bytes without a mapping table, otherwise 21 plus one for each channel: 27 for the
    // six-channel file.
    EXPECT_EQ(packet.size(), c.family == 0 ? 19u : 21u + size_t(c.recipe.channels));

    const OpusInfoReport info = RunOpusInfo(path);
    // The recipe doesn't say what pre-skip the encoder picks, so opusinfo's reading is the only
    // reference for it.
    EXPECT_EQ(h.nPreSkip, info.preSkip);
    EXPECT_EQ(h.nChannels, info.channels);
    EXPECT_EQ(int64_t(h.nInputSampleRate), info.rate);
    if (c.family == 0) {
        // opusinfo prints no stream layout for family 0; it is implied.
        EXPECT_EQ(h.nStreams, 1);
        // One stream carries either a single channel or a coupled pair: 0 for mono, 1 for stereo.
        EXPECT_EQ(h.nCoupled, h.nChannels - 1);
    } else {
        // Has to stop the test, since the optionals are dereferenced right after; the size check
        // below guards the indexing in the same way.
        ASSERT_TRUE(info.streams && info.coupled && info.family);
        EXPECT_EQ(h.nStreams, *info.streams);
        EXPECT_EQ(h.nCoupled, *info.coupled);
        EXPECT_EQ(h.nMappingFamily, *info.family);
        ASSERT_EQ(info.mapping.size(), size_t(h.nChannels));
        for (int32_t i = 0; i < h.nChannels; ++i)
            EXPECT_EQ(h.ChannelMapping[i], info.mapping[i]) << "entry " << i;
    }

    // Version 1 forbids bytes after the header: one appended byte refuses it.
    std::vector<uint8_t> longer = packet;
    longer.push_back(0);
    EXPECT_FALSE(Parse(longer, &h));
}

// Every file is 0.3 seconds long: only the headers are read, so a short encode is enough.
OpusCorpusRecipe Recipe(int channels, int rate, double frameMs, int bitrate)
{
    OpusCorpusRecipe s;
    s.channels = channels;
    s.inputRate = rate;
    s.seconds = 0.3;
    s.frameSizeMs = frameMs;
    s.bitrateKbps = bitrate;
    return s;
}

INSTANTIATE_TEST_SUITE_P(OpusIdHeader, RealFiles,
                         ::testing::Values(FileCase{"Mono48k", Recipe(1, 48000, 20, 64), 0},
                                           FileCase{"Stereo48k", Recipe(2, 48000, 2.5, 0), 0},
                                           FileCase{"Surround6", Recipe(6, 48000, 60, 192), 1},
                                           FileCase{"Stereo44k1", Recipe(2, 44100, 20, 96), 0}),
                         [](const ::testing::TestParamInfo<FileCase> &info) { return std::string(info.param.name); });

TEST(OpusIdHeader, SurroundFileUsesTheVorbisLayout)
{
    // 5.1 in channel mapping family 1: four streams, two coupled, mapping 0 4 1 2 3 5.
    const std::vector<uint8_t> packet = ReadFirstOggPacket(OpusCorpusFile(Recipe(6, 48000, 60, 192)));
    OpusIdHeader h;
    ASSERT_TRUE(Parse(packet, &h));
    EXPECT_EQ(h.nStreams, 4);
    EXPECT_EQ(h.nCoupled, 2);
    // The two coupled streams supply indexes 0 to 3 and the two mono streams 4 and 5, so the six
    // channels use each of the 4 + 2 decoded channels once.
    const uint8_t layout[6] = {0, 4, 1, 2, 3, 5};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(h.ChannelMapping[i], layout[i]);
}

}  // namespace
