// The WAV side of tessaline-decode: channel layouts of the Opus mapping
// families, the header bytes, the reordering of frames that arrive in pieces
// of any size, the sizes completed at the end and write failures.

#include "tools/tessaline_decode/wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "tests/fixtures/opus_corpus.h"
#include "tests/tools/tool_runner.h"
#include "tools/tessaline_decode/channel_layout.h"
#include "tools/tessaline_decode/pcm_output.h"

namespace fs = std::filesystem;

namespace {

// Channel orders of mapping family 1 (RFC 7845, 5.1.1.2), as speaker names.
const std::map<int, std::vector<std::string>> kVorbisOrders = {
    {3, {"FL", "C", "FR"}},
    {4, {"FL", "FR", "RL", "RR"}},
    {5, {"FL", "C", "FR", "RL", "RR"}},
    {6, {"FL", "C", "FR", "RL", "RR", "LFE"}},
    {7, {"FL", "C", "FR", "SL", "SR", "RC", "LFE"}},
    {8, {"FL", "C", "FR", "SL", "SR", "RL", "RR", "LFE"}},
};

// WAVEFORMATEXTENSIBLE speaker bits; a WAV file orders its channels by them.
const std::map<std::string, uint32_t> kSpeakerBits = {
    {"FL", 0x1},  {"FR", 0x2},   {"C", 0x4},    {"LFE", 0x8},  {"RL", 0x10},
    {"RR", 0x20}, {"RC", 0x100}, {"SL", 0x200}, {"SR", 0x400},
};

// Works out the expected mask and order from the two tables instead of listing them. For 3
// channels FL, C, FR the bits 1, 4 and 2 give mask 7, and sorting by bit gives FL, FR, C, so the
// layout has to take its sources in the order 0, 2, 1.
TEST(WavChannelLayout, VorbisLayoutsGetTheirMaskAndTheMaskOrder)
{
    for (const auto &[channels, opusOrder] : kVorbisOrders) {
        SCOPED_TRACE(channels);
        uint32_t mask = 0;
        for (const std::string &name : opusOrder)
            mask |= kSpeakerBits.at(name);
        std::vector<std::string> wavOrder = opusOrder;
        std::sort(wavOrder.begin(), wavOrder.end(),
                  [](const std::string &a, const std::string &b) { return kSpeakerBits.at(a) < kSpeakerBits.at(b); });

        const WavChannelLayout layout = WavLayoutForOpus(channels, 1);
        EXPECT_TRUE(layout.extensible);
        EXPECT_EQ(layout.channelMask, mask);
        // This size check and the range checks below use ASSERT because the values are then used
        // as indexes.
        ASSERT_EQ(layout.sourceChannel.size(), size_t(channels));
        for (int position = 0; position < channels; ++position) {
            // sourceChannel is indexed by WAV position and holds the Opus channel that belongs
            // there, not the other way round.
            const int source = layout.sourceChannel[size_t(position)];
            ASSERT_GE(source, 0);
            ASSERT_LT(source, channels);
            EXPECT_EQ(opusOrder[size_t(source)], wavOrder[size_t(position)]) << "WAV position " << position;
        }
    }
}

// Mono and stereo of families 0 and 1 need no extensible header. The other combinations, the
// unknown family -1 among them, get one with mask 0, which assigns no speakers, so there is
// nothing to sort by and the order stays.
TEST(WavChannelLayout, OtherStreamsKeepTheirOrder)
{
    struct Case {
        int channels;
        int family;
        bool extensible;
    };
    for (const Case &c : std::vector<Case>{{1, 0, false},
                                           {2, 0, false},
                                           {1, 1, false},
                                           {2, 1, false},
                                           {6, 255, true},
                                           {4, 2, true},
                                           {9, 255, true},
                                           {3, -1, true}}) {
        SCOPED_TRACE(Cat({std::to_string(c.channels), " channels, family ", std::to_string(c.family)}));
        const WavChannelLayout layout = WavLayoutForOpus(c.channels, c.family);
        EXPECT_EQ(layout.extensible, c.extensible);
        EXPECT_EQ(layout.channelMask, 0u);
        ASSERT_EQ(layout.sourceChannel.size(), size_t(c.channels));
        EXPECT_TRUE(layout.IsIdentity());
    }
    // No channels give an empty layout instead of a failure.
    EXPECT_TRUE(WavLayoutForOpus(0, 1).sourceChannel.empty());
}

// Writes each value in as many bytes as its width says, lowest byte first: {48000, 4} becomes 80
// BB 00 00.
std::vector<uint8_t> Le(std::initializer_list<std::pair<uint32_t, int>> fields)
{
    std::vector<uint8_t> out;
    for (const auto &[value, width] : fields)
        for (int i = 0; i < width; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    return out;
}

// Copies exactly four characters without a terminator, so the text needs at least four; "fmt "
// includes its space.
std::vector<uint8_t> Tag(const char *text) { return std::vector<uint8_t>(text, text + 4); }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The RIFF size counts what follows its own field: 4 bytes for WAVE, 24 for the fmt chunk and 8
// for the data chunk's head make 36, plus the samples. The byte rate is 48000 * 2 channels * 2
// bytes = 192000.
TEST(WavWriterHeader, StereoIsPlainPcm)
{
    const std::vector<uint8_t> expected =
        Join({Tag("RIFF"), Le({{36 + 1000, 4}}), Tag("WAVE"), Tag("fmt "),
              Le({{16, 4}, {1, 2}, {2, 2}, {48000, 4}, {192000, 4}, {4, 2}, {16, 2}}), Tag("data"), Le({{1000, 4}})});
    EXPECT_EQ(WavWriter::Header(2, WavLayoutForOpus(2, 0), 1000), expected);
}

// The fmt body grows from 16 to 40 bytes, which turns the 36 into 60. The byte rate is 48000 * 6 *
// 2 = 576000, a frame takes 12 bytes, and mask 0x3F is the six speaker bits of the family 1 layout
// combined.
TEST(WavWriterHeader, SixChannelsAreExtensible)
{
    const std::vector<uint8_t> subtype = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const std::vector<uint8_t> expected = Join(
        {Tag("RIFF"), Le({{60 + 1200, 4}}), Tag("WAVE"), Tag("fmt "),
         Le({{40, 4}, {0xFFFE, 2}, {6, 2}, {48000, 4}, {576000, 4}, {12, 2}, {16, 2}, {22, 2}, {16, 2}, {0x3F, 4}}),
         subtype, Tag("data"), Le({{1200, 4}})});
    EXPECT_EQ(WavWriter::Header(6, WavLayoutForOpus(6, 1), 1200), expected);
}

// Both size fields, at offsets 4 and 40, have to stop at the largest 32-bit value. Wrapping around
// would turn 5000000000 into 705032704, and a reader would miss most of the samples.
TEST(WavWriterHeader, SizesBeyond32BitsKeepTheLargestValue)
{
    const std::vector<uint8_t> header = WavWriter::Header(2, WavLayoutForOpus(2, 0), 5000000000ull);
    ASSERT_EQ(header.size(), 44u);
    EXPECT_EQ(std::vector<uint8_t>(header.begin() + 4, header.begin() + 8), Le({{0xFFFFFFFFu, 4}}));
    EXPECT_EQ(std::vector<uint8_t>(header.begin() + 40, header.end()), Le({{0xFFFFFFFFu, 4}}));
}

// Frames whose every sample names its frame and channel.
std::vector<uint8_t> NumberedFrames(int channels, int frames)
{
    std::vector<uint8_t> bytes;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            // Values are distinct while there are at most 16 channels and 4096 frames. Beyond that
            // they wrap, which matters only to tests that look at single samples.
            const uint16_t value = uint16_t(f * 16 + c);
            bytes.push_back(uint8_t(value));
            bytes.push_back(uint8_t(value >> 8));
        }
    return bytes;
}

// The channel counts used here all have layouts that really move channels. Most pieces end inside
// a frame, so the writer has to keep the remainder until the next call, as a frame can be
// reordered only when it is complete.
TEST(WavWriterFile, ReordersFramesCutAnywhereAndCompletesTheSizes)
{
    for (int channels : {3, 6, 8}) {
        SCOPED_TRACE(channels);
        const WavChannelLayout layout = WavLayoutForOpus(channels, 1);
        const int frames = 97;
        const std::vector<uint8_t> input = NumberedFrames(channels, frames);
        const std::string path = UniqueTestPath("writer", ".wav");
        std::string error;
        std::unique_ptr<WavWriter> writer = WavWriter::Create(path, channels, layout, &error);
        ASSERT_TRUE(writer) << error;
        // Pieces of 1 byte, odd lengths and whole runs, as deliveries might come.
        std::mt19937 generator{uint32_t(channels)};
        size_t at = 0;
        while (at < input.size()) {
            // The length lies between 0 and 36, so empty writes occur too and have to succeed.
            // Seeding by channel count makes a failing sequence of pieces repeatable.
            const size_t piece = std::min(input.size() - at, size_t(generator() % 37));
            ASSERT_TRUE(writer->Write(input.data() + at, piece, &error)) << error;
            at += piece;
        }
        // The count covers the samples only, without the header.
        EXPECT_EQ(writer->BytesWritten(), input.size());
        ASSERT_TRUE(writer->Finish(&error)) << error;

        const std::vector<uint8_t> file = ReadFileBytes(path);
        // The data size was not known when the file was created, so equality here shows that
        // Finish filled in the sizes.
        const std::vector<uint8_t> header = WavWriter::Header(channels, layout, input.size());
        ASSERT_EQ(file.size(), header.size() + input.size());
        EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
        const std::vector<int16_t> samples = SamplesFromBytes(file, header.size());
        // Each sample names the channel it came from. With 6 channels, position 1 takes Opus
        // channel 2, so frame 2 has to hold 2 * 16 + 2 = 34 there.
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < channels; ++c)
                ASSERT_EQ(samples[size_t(f * channels + c)], f * 16 + layout.sourceChannel[size_t(c)])
                    << "frame " << f << " position " << c;
        // A failed ASSERT returns before this line, which leaves the file in place to look at.
        fs::remove(path);
    }
}

TEST(WavWriterFile, StereoBytesPassUnchanged)
{
    const std::vector<uint8_t> input = NumberedFrames(2, 50);
    const std::string path = UniqueTestPath("writer", ".wav");
    std::string error;
    std::unique_ptr<WavWriter> writer = WavWriter::Create(path, 2, WavLayoutForOpus(2, 0), &error);
    ASSERT_TRUE(writer) << error;
    // A stereo frame has 4 bytes, so 3 bytes split the first one. Bytes have to join up correctly
    // even when no channel moves.
    ASSERT_TRUE(writer->Write(input.data(), 3, &error));
    ASSERT_TRUE(writer->Write(input.data() + 3, input.size() - 3, &error));
    ASSERT_TRUE(writer->Finish(&error)) << error;
    const std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 44 + input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), file.begin() + 44));
    fs::remove(path);
}

// With no Write at all, the file has to consist of exactly the header for 0 data bytes.
TEST(WavWriterFile, AnEmptyDecodeIsAValidEmptyFile)
{
    const std::string path = UniqueTestPath("writer", ".wav");
    std::string error;
    std::unique_ptr<WavWriter> writer = WavWriter::Create(path, 1, WavLayoutForOpus(1, 0), &error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->Finish(&error)) << error;
    EXPECT_EQ(ReadFileBytes(path), WavWriter::Header(1, WavLayoutForOpus(1, 0), 0));
    fs::remove(path);
}

TEST(WavWriterFile, FailuresAreReportedWithTheReason)
{
    std::string error;
    const std::string missingDirectory = TestTempDir() + "/no-such-directory/x.wav";
    EXPECT_FALSE(WavWriter::Create(missingDirectory, 2, WavLayoutForOpus(2, 0), &error));
    EXPECT_EQ(error, Cat({"cannot create '", missingDirectory, "': No such file or directory"}));

    // Cleared so that the text found below can come only from the second Create.
    error.clear();
    // The layout describes 2 channels and the call asks for 3. The mismatch has to be refused,
    // since the layout has no source for the third position.
    EXPECT_FALSE(WavWriter::Create(UniqueTestPath("writer", ".wav"), 3, WavLayoutForOpus(2, 0), &error));
    EXPECT_NE(error.find("no channel layout for 3 channels"), std::string::npos) << error;

    // /dev/full takes the header into its buffer; the failure shows by Finish at the latest.
    std::unique_ptr<WavWriter> full = WavWriter::Create("/dev/full", 2, WavLayoutForOpus(2, 0), &error);
    ASSERT_TRUE(full) << error;
    // 100000 frames of 4 bytes make 400000 bytes, far more than a usual stream buffer holds.
    const std::vector<uint8_t> input = NumberedFrames(2, 100000);
    bool ok = full->Write(input.data(), input.size(), &error);
    // Finish stands first in the expression so that it runs even when Write has already failed.
    ok = full->Finish(&error) && ok;
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("'/dev/full': No space left on device"), std::string::npos) << error;
}

// Raw output has no header and no channel order of its own: six-channel frames come out just as
// they went in, also when the first write ends inside a frame.
TEST(RawPcmOutput, FileGetsTheBytesAsDeliveredAndFailuresAreReported)
{
    const std::string path = UniqueTestPath("raw", ".pcm");
    std::string error;
    std::unique_ptr<RawPcmOutput> raw = RawPcmOutput::ToFile(path, &error);
    ASSERT_TRUE(raw) << error;
    const std::vector<uint8_t> input = NumberedFrames(6, 33);
    ASSERT_TRUE(raw->Write(input.data(), 7, &error));
    ASSERT_TRUE(raw->Write(input.data() + 7, input.size() - 7, &error));
    EXPECT_EQ(raw->BytesWritten(), input.size());
    ASSERT_TRUE(raw->Finish(&error)) << error;
    EXPECT_EQ(ReadFileBytes(path), input);
    fs::remove(path);

    const std::string missingDirectory = TestTempDir() + "/no-such-directory/x.pcm";
    EXPECT_FALSE(RawPcmOutput::ToFile(missingDirectory, &error));
    EXPECT_EQ(error, Cat({"cannot create '", missingDirectory, "': No such file or directory"}));

    std::unique_ptr<RawPcmOutput> full = RawPcmOutput::ToFile("/dev/full", &error);
    ASSERT_TRUE(full) << error;
    // The 396 bytes may fit a buffer, so Write alone may succeed and Finish then has to report the
    // error. The exact text expected below also means that a failure in Write must not be replaced
    // by another message in Finish.
    bool ok = full->Write(input.data(), input.size(), &error);
    ok = full->Finish(&error) && ok;
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "cannot write to '/dev/full': No space left on device");
}

}  // namespace
