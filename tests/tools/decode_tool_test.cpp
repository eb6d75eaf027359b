// tessaline-decode as a user runs it: a child process per run (its dither
// generator starts at 22222), its PCM compared sample for sample with the
// test's independent reference decode over the whole length, its WAV files,
// its options and its one-line errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <fcntl.h>
#include <csignal>
#include <chrono>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/fixtures/ogg_craft.h"
#include "tests/fixtures/opus_corpus.h"
#include "tests/fixtures/reference_decoder.h"
#include "tests/tools/picture_craft.h"
#include "tests/tools/tool_runner.h"
#include "tessaline_version.h"

namespace fs = std::filesystem;

namespace {

// The reference decoder is given this as the dither's starting state. Each tool run is a new
// process whose generator starts at the same value, so the two decodes can be compared bit for
// bit; with another seed the samples would differ by the dither noise.
constexpr uint32_t kSeed = 22222;
// 100 ns units in one second, the unit of the filter's durations and time stamps. It is 64-bit so
// that products such as samples times kUnits are formed in 64 bits.
constexpr int64_t kUnits = 10000000;
// Opus granule positions count samples at 48 kHz whatever the input rate was, so this one rate
// converts every granule position and frame count here into time.
constexpr int64_t kRate = 48000;

// Index of the first difference, or -1 when the two are equal.
int64_t FirstDifference(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    // The loop covers the common length alone, so neither vector is read past its end. If no
    // element differs there, the sizes decide.
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i])
            return int64_t(i);
    // When one vector is a prefix of the other, the first difference is where the shorter one
    // ends: {1, 2} against {1, 2, 3} gives 2. Two empty vectors are equal and give -1.
    return a.size() == b.size() ? -1 : int64_t(common);
}

// Callers stream this into a failing expectation. Googletest evaluates the streamed part when the
// check fails, so the second search through the samples costs nothing in a passing run.
std::string DifferenceText(const std::vector<int16_t> &got, const std::vector<int16_t> &want)
{
    const int64_t at = FirstDifference(got, want);
    std::ostringstream text;
    text << "first difference at sample " << at;
    // The index may be -1, or may equal the shorter length when one vector is a prefix of the
    // other. The two values are printed when both vectors have an element there; the lengths that
    // follow explain the remaining cases.
    if (at >= 0 && size_t(at) < got.size() && size_t(at) < want.size())
        text << ": tool " << got[size_t(at)] << ", reference " << want[size_t(at)];
    text << " (tool " << got.size() << " samples, reference " << want.size() << ")";
    return text.str();
}

// Packets whose samples the pre-skip took entirely are not delivered.
size_t NonEmptyPackets(const ReferenceDecodeResult &reference)
{
    // An entry of packetSamples is a packet's frame count per channel after trimming. If
    // 120-sample packets met a pre-skip of 312, the first two entries would be 0 and the third 48,
    // so counting would begin at the third.
    return size_t(std::count_if(reference.packetSamples.begin(), reference.packetSamples.end(),
                                [](int samples) { return samples > 0; }));
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The largest granule position of the file's audio pages, read with libogg.
int64_t LargestGranule(const std::string &path)
{
    int64_t largest = 0;
    const std::vector<OggPacketRecord> packets = ReadOggPackets(path);
    // The first two packets of an Ogg Opus stream are the identification and comment headers, so
    // audio starts at index 2. libogg gives -1 to packets that are not the last to end on their
    // page; as the maximum starts at 0, those never win.
    for (size_t i = 2; i < packets.size(); ++i)
        largest = std::max(largest, packets[i].granulePos);
    return largest;
}

// The stream's duration as the filter reports it: the largest granule
// position less the pre-skip (opusenc's streams start at 0), in 100 ns units.
int64_t StreamDuration(const std::string &path)
{
    // The first packet is the identification header, which holds the pre-skip. Multiplying before
    // dividing keeps the fraction: a granule position of 144312 with a pre-skip of 312 leaves
    // 144000 samples, times 10000000 over 48000, which is 30000000 units or 3 s.
    const ReferenceOpusHead head = ReadReferenceOpusHead(ReadFirstOggPacket(path));
    return (LargestGranule(path) - head.preSkip) * kUnits / kRate;
}

// ---- the PCM, sample for sample ---------------------------------------------

class DecodeToolAgainstReference : public ::testing::TestWithParam<OpusCorpusCase> {};

// Runs once for each decodable corpus file. The tool writes raw PCM to standard output in its own
// process, the reference decodes the same file here with the tool's dither seed, and the two must
// agree in every sample and in length.
TEST_P(DecodeToolAgainstReference, RawOutputEqualsTheReferenceDecodeOverTheWholeLength)
{
    const std::string path = OpusCorpusCaseFile(GetParam());
    const ToolRun run = RunDecodeTool({"--quiet", path, "-"});
    // Fatal, because PCM from a failed run would bury the cause under sample differences; the
    // tool's own message is printed instead. The next check holds --quiet to complete silence on
    // success.
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "");

    const ReferenceDecodeResult reference = ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed);
    // Without this an empty reference would match an empty output and the case would pass without
    // testing anything.
    ASSERT_GT(reference.pcm.size(), 0u);
    // Checked on bytes, before they are turned into samples: the output has to end on a whole
    // frame of 16-bit samples, which is 4 bytes for stereo and 12 for six channels.
    EXPECT_EQ(run.stdoutBytes.size() % size_t(2 * reference.head.channels), 0u);
    const std::vector<int16_t> got = SamplesFromBytes(run.stdoutBytes);
    EXPECT_EQ(FirstDifference(got, reference.pcm), -1) << DifferenceText(got, reference.pcm);
}

// Googletest builds the test's name from this, so corpus case names must be unique and made of
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<OpusCorpusCase> &info) { return info.param.name; }

// Each corpus case becomes a test of its own, so one failing file does not hide the others and can
// be run alone through a filter on its name.
INSTANTIATE_TEST_SUITE_P(Corpus, DecodeToolAgainstReference, ::testing::ValuesIn(DecodableCorpus()), CaseName);

// opusdec delivers exactly the samples between the pre-skip and the last
// granule position (RFC 7845's end trimming); so does the filter, on every
// undamaged file of the corpus.
class DecodeToolAgainstOpusdec : public ::testing::TestWithParam<OpusCorpusCase> {};

// Compares byte counts, not sample values. It is a second opinion on the length from a decoder
// that shares nothing with the test's reference: both the pre-skip and the end trimming must come
// out the same.
TEST_P(DecodeToolAgainstOpusdec, DeliversAsManySamplesAsOpusdec)
{
    const std::string path = OpusCorpusCaseFile(GetParam());
    const ToolRun run = RunDecodeTool({"--quiet", path, "-"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    // --rate 48000 keeps opusdec from resampling to the rate named in the header, which would
    // change the count. A missing opusdec gives a non-zero status and fails the test here; it does
    // not skip it.
    const std::string raw = UniqueTestPath("opusdec", ".raw");
    ASSERT_EQ(RunCommand(
                  Cat({"opusdec --quiet --rate 48000 ", ShellQuote(path), " ", ShellQuote(raw), " >/dev/null 2>&1"})),
              0);
    const uintmax_t theirs = fs::file_size(raw);
    fs::remove(raw);
    // An empty file from opusdec would otherwise agree with a tool that delivered nothing.
    EXPECT_GT(theirs, 0u);
    EXPECT_EQ(theirs, run.stdoutBytes.size());
}

// Leaves out the cases whose keepFraction is below 1. Equal length with opusdec is claimed for
// undamaged files alone; the excluded cases are still compared with the reference decode above.
std::vector<OpusCorpusCase> UndamagedCorpus()
{
    std::vector<OpusCorpusCase> cases;
    for (const OpusCorpusCase &c : DecodableCorpus()) {
        if (c.keepFraction >= 1.0)
            cases.push_back(c);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Corpus, DecodeToolAgainstOpusdec, ::testing::ValuesIn(UndamagedCorpus()), CaseName);

// Checks the corpus, not the tool: each named file must hold a long stretch that stays exactly
// zero even after dithering. If a change to the corpus lost it, the comparisons above would still
// pass but would no longer reach the mute path.
TEST(DecodeToolCorpus, SilenceCasesReallyHoldDigitalSilence)
{
    // Without exact zeros in the reference the silence cases would not test
    // the dither's mute path.
    for (const char *name : {"silence_at_start", "silence_at_start_stereo", "silence_in_middle"}) {
        const ReferenceDecodeResult reference =
            ReferenceDecodeOggOpusFile(OpusCorpusCaseFile(DecodableCase(name)), ReferenceRounding::Dither, kSeed);
        const size_t channels = size_t(reference.head.channels);
        size_t longestZeroRun = 0;
        size_t run = 0;
        for (size_t frame = 0; frame < reference.pcm.size() / channels; ++frame) {
            // A frame is silent when all of its channels are zero; one non-zero channel ends the
            // run. Frames that are silent, silent, loud, silent give runs of 1, 2, 0, 1 and a
            // longest run of 2.
            bool silent = true;
            for (size_t c = 0; c < channels; ++c)
                silent = silent && reference.pcm[frame * channels + c] == 0;
            run = silent ? run + 1 : 0;
            longestZeroRun = std::max(longestZeroRun, run);
        }
        // Well past the 64 frames after which the dither also clears its filter history.
        EXPECT_GT(longestZeroRun, 256u) << name;
    }
}

// ---- start and stop ---------------------------------------------------------

OpusCorpusRecipe ThreeSecondStereo()
{
    // The fields not set here keep the recipe's defaults. The seek and stop tests share this
    // stream and compute their expectations from about 3 s of two-channel audio, so a change of
    // length or channels has to be carried into them.
    OpusCorpusRecipe recipe;
    recipe.channels = 2;
    recipe.seconds = 3.0;
    return recipe;
}

// Repeats the filter's seek arithmetic, then starts the reference decode at the same byte. Equal
// samples show that the tool went to that place, picked up the same page and started its dither
// afresh.
TEST(DecodeToolPositions, StartSeeksToTheProportionalByteAndDecodesOnFromThere)
{
    const std::string path = OpusCorpusFile(ThreeSecondStereo());
    const int64_t length = int64_t(fs::file_size(path));
    const int64_t duration = StreamDuration(path);
    const int64_t start = 12 * kUnits / 10;  // 1.2 s
    // The byte lies as far into the file as the time lies in the duration: a 48000-byte file
    // lasting 3 s would give 48000 * 1.2 / 3 = 19200. The product is formed in 128 bits so that it
    // cannot overflow for large files, and the division truncates.
    const int64_t startByte = int64_t(__int128(length) * start / duration);
    // At byte 0 the run would be an ordinary decode from the start, and at the file's length
    // nothing would be left to decode. Either would make the comparison below prove nothing about
    // seeking.
    ASSERT_GT(startByte, 0);
    ASSERT_LT(startByte, length);

    const ToolRun run = RunDecodeTool({"--quiet", "--start", "1.2", path, "-"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const ReferenceDecodeResult reference =
        ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed, startByte);
    ASSERT_GT(reference.pcm.size(), 0u);
    const std::vector<int16_t> got = SamplesFromBytes(run.stdoutBytes);
    EXPECT_EQ(FirstDifference(got, reference.pcm), -1) << DifferenceText(got, reference.pcm);

    // Decoding the whole file again shows that the start really dropped audio. The comparison
    // above could not tell if both sides had begun at the beginning.
    const ReferenceDecodeResult whole = ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed);
    EXPECT_LT(got.size(), whole.pcm.size());
}

// The stop ends delivery after the packet that crosses it and the rest of the
// pages already read: what comes out is whole packets from the start.
void ExpectPacketPrefix(const std::vector<int16_t> &got, const ReferenceDecodeResult &reference)
{
    // A fatal failure in a helper returns from the helper alone; the calling test goes on. Callers
    // therefore should not rely on this function having stopped them.
    ASSERT_GT(got.size(), 0u);
    // Needed before the prefix is built: a longer output would push the end iterator past the
    // reference's samples. Being strictly shorter also shows that the stop had an effect.
    ASSERT_LT(got.size(), reference.pcm.size()) << "the stop shortened nothing";
    const std::vector<int16_t> prefix(reference.pcm.begin(), reference.pcm.begin() + ptrdiff_t(got.size()));
    EXPECT_EQ(FirstDifference(got, prefix), -1) << DifferenceText(got, prefix);
    int64_t frames = 0;
    bool onBoundary = false;
    // Adds up the packets' frames and looks for a total that equals the output. With stereo
    // packets of 648, 960 and 960 frames the accepted sizes are 1296, 3216 and 5136 samples; 3000
    // would mean that a packet was cut.
    for (int samples : reference.packetSamples) {
        frames += samples;
        if (frames * reference.head.channels == int64_t(got.size()))
            onBoundary = true;
    }
    EXPECT_TRUE(onBoundary) << "output ends inside a packet";
}

// The stop is not exact to the sample, so the output is checked for its shape first, whole packets
// from the start, and then for its length between two bounds.
TEST(DecodeToolPositions, StopEndsTheOutputAfterWholePackets)
{
    const std::string path = OpusCorpusFile(ThreeSecondStereo());
    const ToolRun run = RunDecodeTool({"--quiet", "--stop", "1.5", path, "-"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const ReferenceDecodeResult whole = ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed);
    const std::vector<int16_t> got = SamplesFromBytes(run.stdoutBytes);
    ExpectPacketPrefix(got, whole);
    // Each packet carries its audio's time: the audio reaches past the stop,
    // by at most the rest of the page that holds it and one packet (opusenc's
    // pages are at most a second long).
    EXPECT_GE(int64_t(got.size()) / 2, kRate * 3 / 2);
    // In frames per channel, the bounds are 72000 at the least and 72000 + 48000 + 960 = 120960 at
    // the most, where 960 is one 20 ms packet. That is still well short of the stream's roughly
    // 144000, so a stop that did nothing cannot pass.
    EXPECT_LE(int64_t(got.size()) / 2, kRate * 3 / 2 + kRate + kRate / 50);
}

// With both options the output has to be a packet prefix of the decode that begins at the start's
// byte, not of the whole stream. It also covers the --option=value spelling, where the tests above
// pass the value as a separate argument.
TEST(DecodeToolPositions, StartAndStopTogether)
{
    const std::string path = OpusCorpusFile(ThreeSecondStereo());
    const int64_t length = int64_t(fs::file_size(path));
    const int64_t duration = StreamDuration(path);
    // kUnits / 2 is the 0.5 s given to --start below. The two must change together, or the
    // reference would begin at another page.
    const int64_t startByte = int64_t(__int128(length) * (kUnits / 2) / duration);
    const ToolRun run = RunDecodeTool({"--quiet", "--start=0.5", "--stop=1.4", path, "-"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const ReferenceDecodeResult fromStart =
        ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed, startByte);
    ExpectPacketPrefix(SamplesFromBytes(run.stdoutBytes), fromStart);
}

// ---- WAV files ----------------------------------------------------------------

struct ParsedWav {
    // In a complete file this is the file size less 8, as the RIFF size leaves out its own tag and
    // size field.
    uint32_t riffSize = 0;
    uint32_t formatSize = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint32_t bytesPerSecond = 0;
    uint16_t blockAlign = 0;
    uint16_t bits = 0;
    // This and the three extension fields after it are filled when the format chunk has at least
    // 40 bytes. For a plain PCM header they keep their zeros and subFormat stays empty.
    uint16_t extensionSize = 0;
    uint16_t validBits = 0;
    uint32_t channelMask = 0;
    std::vector<uint8_t> subFormat;
    uint32_t dataSize = 0;
    // Also serves as the sign that a data chunk was found: a real offset is at least 20, after the
    // 12-byte RIFF header and the chunk's own 8 bytes, so 0 can mean none.
    size_t dataOffset = 0;
};

// Uses at(), so a field beyond the end of a truncated file throws and fails the test, where an
// index would read foreign memory. The bytes 0x34 0x12 give 0x1234.
uint16_t Le16(const std::vector<uint8_t> &b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
uint32_t Le32(const std::vector<uint8_t> &b, size_t at)
{
    // The upper half is widened to uint32_t before the shift. A uint16_t would be promoted to int,
    // and a value of 0x8000 or more shifted by 16 does not fit there.
    return uint32_t(Le16(b, at)) | (uint32_t(Le16(b, at + 2)) << 16);
}

// Walks the RIFF chunks until the data chunk and collects the format on the way. Malformed input
// is reported by throwing, which googletest turns into a failure of the running test, so callers
// need no check of their own.
ParsedWav ParseWav(const std::vector<uint8_t> &bytes)
{
    ParsedWav wav;
    // The length test comes first so that both comparisons stay within the buffer.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw std::runtime_error("not a RIFF WAVE file");
    wav.riffSize = Le32(bytes, 4);
    size_t at = 12;
    // A chunk begins with a 4-byte name and a 4-byte size. Fewer than 8 bytes left cannot hold
    // that, which ends the walk; chunks with other names are stepped over.
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at) + 4);
        const uint32_t size = Le32(bytes, at + 4);
        const size_t body = at + 8;
        if (id == "fmt ") {
            wav.formatSize = size;
            wav.formatTag = Le16(bytes, body);
            wav.channels = Le16(bytes, body + 2);
            wav.rate = Le32(bytes, body + 4);
            wav.bytesPerSecond = Le32(bytes, body + 8);
            wav.blockAlign = Le16(bytes, body + 12);
            wav.bits = Le16(bytes, body + 14);
            // The extensible form adds 24 bytes to the basic 16: the extension's size (2), the
            // valid bits (2), the channel mask (4) and the 16-byte sub-format, which therefore
            // lies at offsets 24 to 39 of the chunk.
            if (size >= 40) {
                wav.extensionSize = Le16(bytes, body + 16);
                wav.validBits = Le16(bytes, body + 18);
                wav.channelMask = Le32(bytes, body + 20);
                wav.subFormat.assign(bytes.begin() + ptrdiff_t(body) + 24, bytes.begin() + ptrdiff_t(body) + 40);
            }
        } else if (id == "data") {
            wav.dataSize = size;
            wav.dataOffset = body;
            // Stops at the samples, so a format chunk placed after them would leave the format
            // fields at zero and fail the checks on them.
            break;
        }
        // RIFF chunks are padded to an even length and the pad byte is not counted in the size: a
        // chunk of 5 bytes takes up 6. Without the added bit the next name would be read one byte
        // too early.
        at = body + size + (size & 1);
    }
    if (!wav.dataOffset)
        throw std::runtime_error("no data chunk");
    return wav;
}

// The .wav ending is what makes the tool write a WAV header; the same call with .pcm gives raw
// samples. The checks here are not fatal, so a failed run is recorded and the caller goes on with
// whatever the file held.
std::vector<uint8_t> DecodeToWav(const std::string &input)
{
    const std::string out = UniqueTestPath("decoded", ".wav");
    const ToolRun run = RunDecodeTool({"--quiet", input, out});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_TRUE(run.stdoutBytes.empty());
    std::vector<uint8_t> bytes = ReadFileBytes(out);
    fs::remove(out);
    return bytes;
}

// One and two channels need no channel mask, so the header must be the plain 16-byte format and
// the samples must follow in the reference's order.
TEST(DecodeToolWav, MonoAndStereoArePlainPcmWithTheDeliveredSamples)
{
    for (const char *name : {"mono", "stereo"}) {
        SCOPED_TRACE(name);
        const std::string path = OpusCorpusCaseFile(DecodableCase(name));
        const std::vector<uint8_t> file = DecodeToWav(path);
        const ParsedWav wav = ParseWav(file);
        const ReferenceDecodeResult reference = ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed);
        const int channels = reference.head.channels;
        EXPECT_EQ(wav.formatSize, 16u);
        EXPECT_EQ(wav.formatTag, 1u);  // WAVE_FORMAT_PCM
        EXPECT_EQ(wav.channels, channels);
        EXPECT_EQ(wav.rate, 48000u);
        // 48000 frames a second of 2 bytes for each channel make 96000 bytes per channel, or
        // 192000 for stereo.
        EXPECT_EQ(wav.bytesPerSecond, 96000u * uint32_t(channels));
        EXPECT_EQ(wav.blockAlign, 2 * channels);
        EXPECT_EQ(wav.bits, 16u);
        // 12 bytes of RIFF header, 8 + 16 of format chunk and 8 of data chunk header make 44, so
        // this also shows that no other chunk comes before the samples.
        EXPECT_EQ(wav.dataOffset, 44u);
        EXPECT_EQ(wav.dataSize, reference.pcm.size() * 2);
        // Together with the next check this says that the sizes in the header were brought up to
        // date after the last sample and that nothing follows the data.
        EXPECT_EQ(wav.riffSize, file.size() - 8);
        EXPECT_EQ(file.size(), wav.dataOffset + wav.dataSize);
        const std::vector<int16_t> got = SamplesFromBytes(file, wav.dataOffset);
        EXPECT_EQ(FirstDifference(got, reference.pcm), -1) << DifferenceText(got, reference.pcm);
    }
}

// Six channels need the extensible header, and the WAV order differs from the Opus order, so the
// samples cannot be compared directly: each frame is compared through a table of positions.
TEST(DecodeToolWav, SixChannelsAreExtensibleWithThe51MaskAndMovedIntoItsOrder)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("surround6"));
    const std::vector<uint8_t> file = DecodeToWav(path);
    const ParsedWav wav = ParseWav(file);
    const ReferenceDecodeResult reference = ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed);
    ASSERT_EQ(reference.head.channels, 6);
    ASSERT_EQ(reference.head.mappingFamily, 1);

    // The basic 16 bytes, the 2-byte extension size and the 22 bytes of extension that it
    // announces.
    EXPECT_EQ(wav.formatSize, 40u);
    EXPECT_EQ(wav.formatTag, 0xFFFEu);  // WAVE_FORMAT_EXTENSIBLE
    EXPECT_EQ(wav.channels, 6u);
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.bytesPerSecond, 576000u);
    EXPECT_EQ(wav.blockAlign, 12u);
    EXPECT_EQ(wav.bits, 16u);
    EXPECT_EQ(wav.extensionSize, 22u);
    EXPECT_EQ(wav.validBits, 16u);
    // FL FR FC LFE BL BR.
    EXPECT_EQ(wav.channelMask, 0x3Fu);
    const std::vector<uint8_t> pcmSubtype = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(wav.subFormat, pcmSubtype);
    EXPECT_EQ(wav.dataSize, reference.pcm.size() * 2);
    EXPECT_EQ(wav.riffSize, file.size() - 8);

    // Opus 5.1 order (RFC 7845): FL, C, FR, RL, RR, LFE. The WAV order of the
    // mask: FL, FR, C, LFE, RL, RR.
    const int fromOpus[6] = {0, 2, 1, 5, 3, 4};
    const std::vector<int16_t> got = SamplesFromBytes(file, wav.dataOffset);
    // Fatal, because the loops below index the reference with positions taken from the output's
    // length.
    ASSERT_EQ(got.size(), reference.pcm.size());
    size_t wrong = 0;
    // fromOpus[c] is the Opus position that WAV position c must hold: WAV position 3, the LFE, is
    // compared with Opus position 5, and position 1 with 2. Differences are counted so that a
    // wrong order gives one failure and not one for every sample.
    for (size_t frame = 0; frame < got.size() / 6; ++frame)
        for (int c = 0; c < 6; ++c)
            if (got[frame * 6 + size_t(c)] != reference.pcm[frame * 6 + size_t(fromOpus[c])])
                ++wrong;
    EXPECT_EQ(wrong, 0u);
    // The channels differ, so a wrong order cannot pass unnoticed.
    size_t sameAsNeighbour = 0;
    // Opus positions 1 and 2, centre and front right, change places in the WAV file. If they were
    // equal in half of the frames or more, leaving them unswapped would hardly show in the count
    // above.
    for (size_t frame = 0; frame < got.size() / 6; ++frame)
        if (reference.pcm[frame * 6 + 1] == reference.pcm[frame * 6 + 2])
            ++sameAsNeighbour;
    EXPECT_LT(sameAsNeighbour, got.size() / 6 / 2);
}

// Family 255 gives its channels no speaker positions, so the mask must be 0 and the order must
// stay as coded. 255 channels is also the most that the header's one-byte channel count can
// express, which tests the widths of the size fields.
TEST(DecodeToolWav, TwoHundredFiftyFiveChannelsOfFamily255KeepTheirOrderUnderMaskZero)
{
    // 255 mono streams; each packet holds 255 empty 20 ms SILK frames (254
    // self-delimited, the last one plain), which decode as concealment.
    constexpr int kChannels = 255;
    OpusHeadFields head;
    head.channels = kChannels;
    head.mappingFamily = 255;
    head.streams = kChannels;
    head.coupled = 0;
    // An identity mapping, channel c from stream c, with 254 as the highest index. The value 255
    // would mean a silent channel in an Opus mapping table and does not occur here.
    for (int c = 0; c < kChannels; ++c)
        head.mapping.push_back(uint8_t(c));
    // An Opus TOC byte: configuration 1 (narrowband SILK, 20 ms) in the upper five bits, then mono
    // and one frame, hence 1 << 3.
    constexpr uint8_t kSilkNarrowband20ms = 0x08;
    OggBytes packet;
    // All streams but the last must be self-delimited, which adds a length byte after the TOC so
    // that the decoder can find the next stream. That gives 254 * 2 + 1 = 509 bytes per packet.
    for (int s = 0; s + 1 < kChannels; ++s) {
        packet.push_back(kSilkNarrowband20ms);
        packet.push_back(0);  // frame length 0
    }
    packet.push_back(kSilkNarrowband20ms);
    const std::string path =
        WriteCorpusBytes("family255-255ch", BuildOpusStream(MakeOpusHead(head), std::vector<OggBytes>(30, packet)));
    const ReferenceDecodeResult reference = ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed);
    ASSERT_EQ(reference.head.channels, kChannels);
    ASSERT_FALSE(reference.pcm.empty());

    // Raw output and WAV output are held to the same reference samples, so neither path may move a
    // channel. In the six-channel test the WAV path has to.
    const ToolRun raw = RunDecodeTool({"--quiet", path, "-"});
    ASSERT_EQ(raw.exitCode, 0) << raw.stderrText;
    EXPECT_EQ(SamplesFromBytes(raw.stdoutBytes), reference.pcm);

    const std::vector<uint8_t> file = DecodeToWav(path);
    const ParsedWav wav = ParseWav(file);
    EXPECT_EQ(wav.formatTag, 0xFFFEu);
    EXPECT_EQ(wav.channels, kChannels);
    EXPECT_EQ(wav.blockAlign, 2u * kChannels);
    // 96000 * 255 = 24480000 bytes a second, from frames of 510 bytes.
    EXPECT_EQ(wav.bytesPerSecond, 96000u * kChannels);
    EXPECT_EQ(wav.channelMask, 0u);
    EXPECT_EQ(wav.dataSize, reference.pcm.size() * 2);
    EXPECT_EQ(SamplesFromBytes(file, wav.dataOffset), reference.pcm);
}

// Any difference between the file and the stream would show here. Six channels are used because
// WAV output would reorder them; a .pcm name must leave them as standard output has them.
TEST(DecodeToolWav, RawFileOutputIsWhatStandardOutputGets)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("surround6"));
    const std::string out = UniqueTestPath("decoded", ".pcm");
    const ToolRun toFile = RunDecodeTool({"--quiet", path, out});
    ASSERT_EQ(toFile.exitCode, 0) << toFile.stderrText;
    const ToolRun toStdout = RunDecodeTool({"--quiet", path, "-"});
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.stderrText;
    EXPECT_EQ(ReadFileBytes(out), toStdout.stdoutBytes);
    fs::remove(out);
}

// ---- refusals and errors ----------------------------------------------------

// A refusal ends by pointing to the README's section on what the filter
// plays, and that section is there.
void ExpectPointsToTheReadme(const std::string &line)
{
    // Searched from the end of the line, because the line also quotes the input's path, which
    // comes earlier and could hold any text.
    const std::string pointer = "; see \"";
    const size_t at = line.rfind(pointer);
    ASSERT_NE(at, std::string::npos) << line;
    const size_t nameEnd = line.find('"', at + pointer.size());
    ASSERT_NE(nameEnd, std::string::npos) << line;
    EXPECT_EQ(line.substr(nameEnd + 1), " in Tessaline's README") << line;
    // The section name between the quotes is looked up as a complete heading line. The line breaks
    // on both sides keep a longer heading that merely begins alike from passing, so renaming the
    // section in the README fails this test.
    const std::string heading = Cat({"\n## ", line.substr(at + pointer.size(), nameEnd - at - pointer.size()), "\n"});
    const std::vector<uint8_t> readme = ReadFileBytes(Cat({TL_SOURCE_DIR, "/README.md"}));
    EXPECT_TRUE(Contains(std::string(readme.begin(), readme.end()), heading)) << "no heading" << heading;
}

// Goes through every refused corpus file without --quiet and expects exactly one line on standard
// error, holding the path, the reason and the README pointer. Status 1 marks a failed run, as
// opposed to 2 for a bad command line.
TEST(DecodeToolErrors, RefusedStreamsGiveOneLineWithTheReasonAndNoOutput)
{
    // Keyed by the corpus case's name. A case added to the refused corpus needs an entry here, or
    // the count check below fails.
    const std::map<std::string, std::string> reasons = {
        {"header_rate_44100", "input rate of 44100 Hz"},
        {"header_rate_16000", "input rate of 16000 Hz"},
        {"chained", "chained"},
        {"multiplexed", "multiplexes"},
        {"not_ogg", "not an Ogg file"},
    };
    for (const RefusedCase &refused : RefusedCorpus()) {
        SCOPED_TRACE(refused.name);
        const std::string out = UniqueTestPath("refused", ".wav");
        const ToolRun run = RunDecodeTool({refused.path, out});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.stdoutBytes.empty());
        // Holds the tool to an order of steps: the stream has to be accepted before the output is
        // created. Otherwise each refusal would leave an empty file behind or wipe an existing
        // one.
        EXPECT_FALSE(fs::exists(out)) << "an output was created for a refused stream";
        const std::vector<std::string> lines = run.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << run.stderrText;
        // rfind with position 0 can match at the very beginning alone, so a result of 0 means that
        // the line starts with the text. The same idiom is used throughout the tests.
        EXPECT_EQ(lines[0].rfind("tessaline-decode: ", 0), 0u) << lines[0];
        EXPECT_TRUE(Contains(lines[0], refused.path)) << lines[0];
        ASSERT_EQ(reasons.count(refused.name), 1u);
        EXPECT_TRUE(Contains(lines[0], reasons.at(refused.name))) << lines[0];
        ExpectPointsToTheReadme(lines[0]);
    }
}

// Refusals the filter does not explain, crafted page by page: the tool finds
// the reason itself.
TEST(DecodeToolErrors, RefusedLayoutsAndHeaderPagesGiveTheirReason)
{
    // Twenty stereo packets of 960 samples each, 20 ms at 48 kHz, so the last audio page ends at
    // granule position 20 * 960.
    const EncodedOpus encoded = EncodeSinePackets(2, 960, 20);
    const OggBytes head = MakeOpusHead(encoded.head);
    const OggBytes tags = MakeOpusTags();
    // Packet 0 is left out because the crafted cases put it on a header's page; the following page
    // carries the remaining 19.
    const std::vector<OggBytes> audio(encoded.packets.begin() + 1, encoded.packets.end());
    constexpr uint32_t kSerial = 0x51A7E5u;

    // Family 1 naming coded channel 2 of a one-stream, one-coupled layout:
    // the header parser passes it, libopus does not.
    OpusHeadFields badLayout = encoded.head;
    badLayout.mappingFamily = 1;
    badLayout.streams = 1;
    badLayout.coupled = 1;
    badLayout.mapping = {0, 2};

    // bytes is a complete crafted file. reason must follow the quoted path directly in the error
    // line, so its wording is tested from its first character.
    struct Case {
        std::string name;
        OggBytes bytes;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"layout", BuildOpusStream(MakeOpusHead(badLayout), encoded.packets),
         "the Opus decoder refuses the header's channel layout (2 channels from 1 streams, 1 coupled)"},
        {"id-page-shared",
         OggStreamBuilder(kSerial)
             .Page({head, encoded.packets[0]}, 960)
             .Page({tags}, 960)
             .Page(audio, 20 * 960)
             .Bytes(),
         "the identification header does not end its Ogg page alone"},
        {"comment-page-shared",
         OggStreamBuilder(kSerial).Page({head}, 0).Page({tags, encoded.packets[0]}, 960).Page(audio, 20 * 960).Bytes(),
         "the comment header does not end its Ogg page alone"},
    };
    // Each file is handed to the tool as a real path, since the line is expected to name it. Raw
    // output to standard output makes it visible if any sample slipped out before the refusal.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteCorpusBytes("refused-" + c.name, c.bytes);
        const ToolRun run = RunDecodeTool({path, "-"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.stdoutBytes.empty());
        const std::vector<std::string> lines = run.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << run.stderrText;
        EXPECT_EQ(lines[0].rfind(Cat({"tessaline-decode: '", path, "': ", c.reason}), 0), 0u) << lines[0];
        ExpectPointsToTheReadme(lines[0]);
    }

    // The same pages, each header alone, decode.
    const std::string fine = WriteCorpusBytes(
        "accepted-headers-alone",
        OggStreamBuilder(kSerial).Page({head}, 0).Page({tags}, 0).Page(encoded.packets, 20 * 960).Bytes());
    // The control case: the same headers and packets on pages of their own must decode, so the
    // refusals above come from the page layout and not from the packets. Without an OUTPUT
    // argument the audio is decoded and discarded.
    const ToolRun run = RunDecodeTool({"--quiet", fine});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
}

// A file of zero bytes has no page to judge, so it gets a reason of its own in place of a
// complaint about its format.
TEST(DecodeToolErrors, AnEmptyFileIsOneLine)
{
    const std::string empty = UniqueTestPath("empty", ".opus");
    std::FILE *file = std::fopen(empty.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    const ToolRun run = RunDecodeTool({empty, "-"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.stdoutBytes.empty());
    const std::vector<std::string> lines = run.StderrLines();
    ASSERT_EQ(lines.size(), 1u) << run.stderrText;
    EXPECT_EQ(lines[0].rfind(Cat({"tessaline-decode: '", empty, "': the file is empty"}), 0), 0u) << lines[0];
    fs::remove(empty);
}

// The name is made up and no file is created under it, so the system's own error text has to reach
// the user together with the path.
TEST(DecodeToolErrors, MissingInputIsOneLine)
{
    const std::string missing = UniqueTestPath("missing", ".opus");
    const ToolRun run = RunDecodeTool({missing, "-"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.stdoutBytes.empty());
    const std::vector<std::string> lines = run.StderrLines();
    ASSERT_EQ(lines.size(), 1u) << run.stderrText;
    EXPECT_TRUE(Contains(lines[0], Cat({"cannot open '", missing, "': No such file or directory"}))) << lines[0];
}

// Opening a directory for reading can succeed on Linux, and the failure would then come later from
// a read. The message has to name the real cause.
TEST(DecodeToolErrors, DirectoryAsInputIsOneLine)
{
    const ToolRun run = RunDecodeTool({TestTempDir()});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = run.StderrLines();
    ASSERT_EQ(lines.size(), 1u) << run.stderrText;
    EXPECT_TRUE(Contains(lines[0], "is a directory")) << lines[0];
}

TEST(DecodeToolErrors, InputsThatAreNoRegularFilesAreOneLine)
{
    // A FIFO held open for reading and writing here, so that opening it never
    // waits for a peer.
    const std::string fifo = UniqueTestPath("fifo", ".opus");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    // Three inputs that would fail in different ways if they were read: /dev/zero has no end,
    // /dev/null looks like an empty file and the FIFO would wait for a writer. Each must be turned
    // away by its type, with the same words.
    for (const std::string &input : {std::string("/dev/zero"), std::string("/dev/null"), fifo}) {
        SCOPED_TRACE(input);
        const ToolRun run = RunDecodeTool({input, "-"});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.stdoutBytes.empty());
        const std::vector<std::string> lines = run.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << run.stderrText;
        EXPECT_EQ(lines[0], Cat({"tessaline-decode: cannot open '", input, "': not a regular file"}));
    }
    ::close(held);
    fs::remove(fifo);
}

// The input is fine and the output's directory does not exist. The loop takes one .wav and one
// .raw name because the two lead to different output formats, which must report the failure alike.
TEST(DecodeToolErrors, UnwritableOutputsAreOneLine)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("stereo"));
    const std::string noDirectory = TestTempDir() + "/no-such-directory/out";
    for (const std::string &out : {noDirectory + ".wav", noDirectory + ".raw"}) {
        SCOPED_TRACE(out);
        const ToolRun run = RunDecodeTool({path, out});
        EXPECT_EQ(run.exitCode, 1);
        const std::vector<std::string> lines = run.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << run.stderrText;
        EXPECT_TRUE(Contains(lines[0], Cat({"cannot create '", out, "': No such file or directory"}))) << lines[0];
    }
}

// /dev/full can be opened, but every write to it fails with ENOSPC. The failure therefore shows
// during or after the decode, and the tool has to notice it even if it comes when the last data is
// flushed.
TEST(DecodeToolErrors, AFullDeviceIsAWriteErrorNotASuccess)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("stereo"));
    const ToolRun run = RunDecodeTool({"--quiet", path, "/dev/full"});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = run.StderrLines();
    ASSERT_EQ(lines.size(), 1u) << run.stderrText;
    EXPECT_TRUE(Contains(lines[0], "cannot write to '/dev/full': No space left on device")) << lines[0];
}

// head leaves after 1000 bytes while the tool still has about 60 * 192000 = 11520000 to write, far
// more than a pipe holds, so a write must fail. The subshell saves the tool's own status, as the
// pipeline reports head's.
TEST(DecodeToolErrors, AClosedPipeEndsTheDecodeWithAnError)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("long_60s"));
    const std::string status = UniqueTestPath("status", ".txt");
    const std::string err = UniqueTestPath("stderr", ".txt");
    const std::string command =
        Cat({"( ", ShellQuote(DecodeToolPath()), " --quiet ", ShellQuote(path), " - 2>", ShellQuote(err), "; echo $? >",
             ShellQuote(status), " ) | head -c 1000 >/dev/null"});
    ASSERT_EQ(RunCommand(command), 0);
    const std::vector<uint8_t> code = ReadFileBytes(status);
    // Status 1 with a message shows that the tool saw the failed write itself. Had SIGPIPE killed
    // it, the shell would have recorded 128 + 13 = 141 and standard error would be empty.
    EXPECT_EQ(std::string(code.begin(), code.end()), "1\n");
    const std::vector<uint8_t> text = ReadFileBytes(err);
    EXPECT_TRUE(Contains(std::string(text.begin(), text.end()), "Broken pipe"));
    fs::remove(status);
    fs::remove(err);
}

TEST(DecodeToolErrors, AMissingModuleIsOneLine)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("mono"));
    const std::string missing = UniqueTestPath("no-module", ".so");
    const std::string err = UniqueTestPath("stderr", ".txt");
    // The variable is set for this one command, so the module named in it replaces the tool's
    // usual one. A shell command is used because the test needs to add to the environment.
    const int status = RunCommand(Cat({"TESSALINE_MODULE=", ShellQuote(missing), " ", ShellQuote(DecodeToolPath()), " ",
                                       ShellQuote(path), " >/dev/null 2>", ShellQuote(err)}));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::vector<uint8_t> text = ReadFileBytes(err);
    // Compared as a whole, line break included, so loader messages or a second line would fail the
    // test.
    EXPECT_EQ(std::string(text.begin(), text.end()), Cat({"tessaline-decode: cannot load the Tessaline module '",
                                                          missing, "' (build it, or name it in TESSALINE_MODULE)\n"}));
    fs::remove(err);
}

// Status 2 is for mistakes on the command line, status 1 for runs that failed. The input named
// here exists and decodes, so each failure comes from the arguments.
TEST(DecodeToolErrors, BadCommandLinesExitWithStatus2)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("mono"));
    // In order: no input, an unknown option, a value that is no time, a stop before the start, and
    // more operands than an input and an output.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"--bogus", path},
        {"--start", "soon", path},
        {"--stop", "1", "--start", "2", path},
        {path, "a.wav", "b.wav"},
    };
    for (const auto &args : lines) {
        const ToolRun run = RunDecodeTool(args);
        EXPECT_EQ(run.exitCode, 2) << run.stderrText;
        EXPECT_TRUE(Contains(run.stderrText, "Try 'tessaline-decode --help'")) << run.stderrText;
        EXPECT_TRUE(run.stdoutBytes.empty());
    }
    // Asking for help is no mistake: the text goes to standard output with status 0, whereas the
    // hint after an error goes to standard error.
    const ToolRun help = RunDecodeTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    const std::string usage(help.stdoutBytes.begin(), help.stdoutBytes.end());
    EXPECT_EQ(usage.rfind("Usage: tessaline-decode [options] INPUT.opus [OUTPUT]", 0), 0u) << usage;
}

// ---- paths -------------------------------------------------------------------

// A directory of its own for each call, named with spaces and non-ASCII letters.
std::string UnusualDirectory(const std::string &stem)
{
    const std::string dir = UniqueTestPath(stem + " with spaces \xC3\xBCn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC", "");
    fs::create_directories(dir);
    return dir;
}

// Takes one unusual path through reading, writing and reporting. The reference is decoded from the
// original, ordinary path, so it does not depend on how the copy's name is handled.
TEST(DecodeToolPaths, InputAndOutputPathsWithSpacesAndNonAsciiLetters)
{
    const std::string original = OpusCorpusCaseFile(DecodableCase("mono"));
    const ReferenceDecodeResult reference = ReferenceDecodeOggOpusFile(original, ReferenceRounding::Dither, kSeed);
    const std::string dir = UnusualDirectory("paths");
    const std::string input = dir + "/s\xC3\xA4mple file.opus";
    fs::copy_file(original, input);

    const ToolRun raw = RunDecodeTool({"--quiet", input, "-"});
    ASSERT_EQ(raw.exitCode, 0) << raw.stderrText;
    EXPECT_EQ(SamplesFromBytes(raw.stdoutBytes), reference.pcm);

    const std::string output = dir + "/out put \xC3\xB6.wav";
    // Run without --quiet, because the summary must print the output path byte for byte, without
    // escaping or replacing its non-ASCII letters.
    const ToolRun wav = RunDecodeTool({input, output});
    ASSERT_EQ(wav.exitCode, 0) << wav.stderrText;
    EXPECT_TRUE(Contains(wav.stderrText, Cat({"to ", output}))) << wav.stderrText;
    const std::vector<uint8_t> bytes = ReadFileBytes(output);
    const ParsedWav parsed = ParseWav(bytes);
    EXPECT_EQ(SamplesFromBytes(bytes, parsed.dataOffset), reference.pcm);
    fs::remove_all(dir);
}

// The file really exists under this name, so the refusal must come from the name's encoding and
// not from a failed open.
TEST(DecodeToolPaths, AnInputPathThatIsNoUtf8IsOneLine)
{
    const std::string dir = UniqueTestPath("latin1", "");
    fs::create_directories(dir);
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the d would become part of the escape.
    const std::string input = dir + "/b\xE4"
                                    "d.opus";  // "bäd" in Latin-1
    fs::copy_file(OpusCorpusCaseFile(DecodableCase("mono")), input);
    const ToolRun run = RunDecodeTool({input, "-"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.stdoutBytes.empty());
    const std::vector<std::string> lines = run.StderrLines();
    ASSERT_EQ(lines.size(), 1u) << run.stderrText;
    // The path is repeated with its original bytes, so the expected line is itself not valid
    // UTF-8.
    EXPECT_EQ(lines[0], Cat({"tessaline-decode: cannot open '", input, "': the path is not valid UTF-8"}));
    fs::remove_all(dir);
}

// Copies the module into the unusual directory and names it through the environment. Equal samples
// show that the copy was loaded and works from there, not just that the tool accepted the path.
TEST(DecodeToolPaths, TheModuleLoadsFromAPathWithNonAsciiLetters)
{
    const std::string input = OpusCorpusCaseFile(DecodableCase("mono"));
    const ReferenceDecodeResult reference = ReferenceDecodeOggOpusFile(input, ReferenceRounding::Dither, kSeed);
    const std::string dir = UnusualDirectory("module");
    const std::string module = dir + "/tessaline.so";
    // Relies on the build layout: the module lies in a lib directory next to the directory that
    // holds the tool.
    fs::copy_file(fs::path(DecodeToolPath()).parent_path() / "../lib/tessaline.so", module);
    const std::string out = UniqueTestPath("stdout", ".bin");
    const std::string err = UniqueTestPath("stderr", ".txt");
    const int status =
        RunCommand(Cat({"TESSALINE_MODULE=", ShellQuote(module), " ", ShellQuote(DecodeToolPath()), " --quiet ",
                        ShellQuote(input), " - >", ShellQuote(out), " 2>", ShellQuote(err)}));
    const std::vector<uint8_t> text = ReadFileBytes(err);
    // Checked before the exit status is used, since WEXITSTATUS has a meaning only for a process
    // that exited by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << std::string(text.begin(), text.end());
    EXPECT_EQ(SamplesFromBytes(ReadFileBytes(out)), reference.pcm);
    fs::remove(out);
    fs::remove(err);
    fs::remove_all(dir);
}

// ---- what it reports ----------------------------------------------------------

TEST(DecodeToolReports, WithoutATerminalTheSummaryIsOneLine)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("stereo"));
    const ReferenceDecodeResult reference = ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed);
    const ToolRun run = RunDecodeTool({path});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.stdoutBytes.empty());
    const std::vector<std::string> lines = run.StderrLines();
    ASSERT_EQ(lines.size(), 1u) << run.stderrText;
    // The summary counts frames per channel, not samples, and counts the packets that delivered
    // audio. A packet swallowed whole by the pre-skip must not appear in it.
    EXPECT_TRUE(Contains(lines[0], Cat({"(", std::to_string(reference.Frames()), " samples per channel, 2 channels, ",
                                        std::to_string(NonEmptyPackets(reference)), " packets)"})))
        << lines[0];
    EXPECT_TRUE(Contains(lines[0], "and discarded")) << lines[0];

    const ToolRun quiet = RunDecodeTool({"--quiet", path});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.stderrText, "");
}

// Uses script to give the tool a pseudo-terminal, as the bar is drawn on a terminal alone. What
// the terminal would have shown ends up in a log file that the test searches.
TEST(DecodeToolReports, OnATerminalAProgressBarIsDrawnAndTheSummaryFollows)
{
    if (RunCommand("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "util-linux script is not installed";
    const std::string path = OpusCorpusCaseFile(DecodableCase("stereo"));
    const std::string log = UniqueTestPath("terminal", ".txt");
    const std::string inner = Cat({ShellQuote(DecodeToolPath()), " ", ShellQuote(path)});
    // -e makes script return the command's own status, so this also checks that the tool
    // succeeded. script's recording goes to /dev/null; the log is taken from its standard output.
    ASSERT_EQ(RunCommand(Cat({"script -qec ", ShellQuote(inner), " /dev/null >", ShellQuote(log), " 2>&1 </dev/null"})),
              0);
    const std::vector<uint8_t> bytes = ReadFileBytes(log);
    const std::string screen(bytes.begin(), bytes.end());
    // Each redraw returns to the first column and erases the rest of the line before the bar, so a
    // shorter text leaves nothing of a longer one behind.
    EXPECT_TRUE(Contains(screen, "\r\033[K[")) << screen;
    EXPECT_TRUE(Contains(screen, Cat({"[", std::string(30, '#'), "]"}))) << screen;
    // After the bar, the summary says where the output went.
    const size_t bar = screen.rfind(Cat({"[", std::string(30, '#'), "]"}));
    // Compares the last full bar with the first summary text: the summary has to come after every
    // complete bar, or a late redraw would have erased it.
    const size_t summary = screen.find("samples per channel");
    ASSERT_NE(summary, std::string::npos) << screen;
    EXPECT_GT(summary, bar) << screen;
    EXPECT_TRUE(Contains(screen.substr(summary), "and discarded")) << screen;
    fs::remove(log);
}

// The compressed rate from the file's size and the duration (100 ns units), in whole bits per second.
std::string BitRateText(const std::string &path, int64_t duration)
{
    char text[32];
    // Bytes times 8 over the duration in seconds. A file of 48000 bytes lasting 30000000 units
    // gives 48000 * 8 * 10000000 / 30000000 = 128000.
    std::snprintf(text, sizeof text, "%.0f", double(fs::file_size(path)) * 8.0 * double(kUnits) / double(duration));
    return text;
}

// Each expected piece is searched for on its own, so new lines may be added to the report without
// breaking the test. The values are taken from the file with the test's own readers wherever they
// depend on the encoder.
TEST(DecodeToolReports, InfoTellsTheHeaderDurationTypeAndBitRate)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("gain_plus_6dB"));
    const ReferenceOpusHead head = ReadReferenceOpusHead(ReadFirstOggPacket(path));
    const ToolRun run = RunDecodeTool({"--info", "--quiet", path});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const std::string info(run.stdoutBytes.begin(), run.stdoutBytes.end());
    const int64_t duration = StreamDuration(path);
    // The output gain is stored in steps of 1/256 dB, so 1536 is shown as 6.00 dB. Two channels of
    // 16 bits make blocks of 4 bytes, and 48000 of those a second make 192000 bytes.
    for (const std::string &expected : {
             std::string("Channels:      2 (mapping family 0, 1 stream, 1 coupled)\n"
                         "Layout:        stereo (FL FR)\n"
                         "Mapping:       0 1\n"),
             Cat({"Pre-skip:      ", std::to_string(head.preSkip), " samples"}),
             std::string("Header rate:   48000 Hz"),
             std::string("Output gain:   +6.00 dB (1536/256 dB)"),
             Cat({"(", std::to_string(duration), " x 100 ns)"}),
             std::string("Output type:   MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx"),
             std::string("format tag 1, 2 channels, 48000 Hz, 16 bits, block align 4, 192000 bytes/s;"
                         " fixed-size samples of 20480 bytes"),
             std::string("Properties:    none"),
             Cat({"Bit rate:      ", BitRateText(path, duration), " bit/s (file size over duration)"}),
         })
        EXPECT_TRUE(Contains(info, expected)) << "missing '" << expected << "' in\n" << info;

    // A header rate of 0 means that the encoder did not state one and must not be shown as 0 Hz.
    // The same file has no gain, which covers the sign printed for zero.
    const ToolRun unspecified =
        RunDecodeTool({"--info", "--quiet", OpusCorpusCaseFile(DecodableCase("header_rate_0"))});
    ASSERT_EQ(unspecified.exitCode, 0);
    const std::string text(unspecified.stdoutBytes.begin(), unspecified.stdoutBytes.end());
    EXPECT_TRUE(Contains(text, "Header rate:   0 (unspecified)")) << text;
    EXPECT_TRUE(Contains(text, "Output gain:   +0.00 dB (0/256 dB)")) << text;
}

// The report must not mix with the samples: with - as OUTPUT it moves to standard error, and with
// a file as OUTPUT it returns to standard output.
TEST(DecodeToolReports, InfoGoesToStandardErrorWhenThePcmTakesStandardOutput)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("surround6"));
    const ToolRun run = RunDecodeTool({"--info", "--quiet", path, "-"});
    ASSERT_EQ(run.exitCode, 0);
    // Four streams of which two are coupled give 2 * 2 + 2 = 6 decoded channels. The mapping takes
    // the front pair from 0 and 1, the back pair from 2 and 3, the centre from 4 and the LFE from
    // 5, listed in Opus order.
    EXPECT_TRUE(Contains(run.stderrText, "Channels:      6 (mapping family 1, 4 streams, 2 coupled)\n"
                                         "Layout:        5.1 (FL FC FR BL BR LFE)\n"
                                         "Mapping:       0 4 1 2 3 5\n"))
        << run.stderrText;
    const ReferenceDecodeResult reference = ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed);
    EXPECT_EQ(run.stdoutBytes.size(), reference.pcm.size() * 2);

    // The layout line follows the WAV order, not the Opus order shown above, because it describes
    // the file that is written.
    const ToolRun wav = RunDecodeTool({"--info", "--quiet", path, UniqueTestPath("info", ".wav")});
    const std::string text(wav.stdoutBytes.begin(), wav.stdoutBytes.end());
    EXPECT_TRUE(Contains(text, "WAV layout:    WAVE_FORMAT_EXTENSIBLE, channel mask 0x3f (FL FR FC LFE BL BR)"))
        << text;
}

// Checks that the log is complete by counting: there must be one delivery line for each packet
// that yields audio. The PCM on standard output must stay untouched by the log.
TEST(DecodeToolReports, LogCopiesEveryLineOfTheModuleSinkToStandardError)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("mono"));
    const ReferenceDecodeResult reference = ReferenceDecodeOggOpusFile(path, ReferenceRounding::Dither, kSeed);
    const ToolRun run = RunDecodeTool({"--log", "--quiet", path, "-"});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const std::vector<std::string> lines = run.StderrLines();
    ASSERT_FALSE(lines.empty());
    size_t audioDeliveries = 0;
    for (const std::string &line : lines) {
        // Each line carries the module's file name in 【 】 (UTF-8 E3 80 90 / E3 80 91).
        EXPECT_EQ(line.rfind("\xE3\x80\x90tessaline.so\xE3\x80\x91", 0), 0u) << line;
        // "A-I: <start> - <stop>, S=<size>, ...": one per audio sample handed downstream.
        const size_t at = line.find("\xE3\x80\x91"
                                    "A-I: ");
        // Skips the 3 bytes of the closing bracket and the 5 of "A-I: ". If nothing was found, the
        // unsigned sum wraps around, but the condition below tests for that before it uses the
        // value.
        const size_t first = at + 3 + 5;
        if (at != std::string::npos && first < line.size() && std::isdigit(static_cast<unsigned char>(line[first])))
            ++audioDeliveries;
    }
    // The output pin logs every audio packet it hands downstream.
    EXPECT_EQ(audioDeliveries, NonEmptyPackets(reference));
    EXPECT_EQ(run.stdoutBytes.size(), reference.pcm.size() * 2);
}

// ---- where the delivered audio lies ---------------------------------------------

// Seconds as the tool prints them: m:ss.mmm, from an hour on h:mm:ss.mmm.
std::string Clock(double seconds)
{
    // Rounding to whole milliseconds comes first and the fields are cut from that one number.
    // 59.9996 s becomes 60000 ms and prints as 1:00.000; rounding the seconds field by itself
    // could print 0:60.000.
    const int64_t millis = std::llround(seconds * 1000.0);
    const int64_t hours = millis / 3600000;
    char text[48];
    // 100 s prints as 1:40.000 and 3661.5 s as 1:01:01.500. The leading field is not padded, and
    // the minutes are taken modulo 60 only when there is an hours field.
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02d:%02d.%03d", static_cast<long long>(hours), int(millis / 60000 % 60),
                      int(millis / 1000 % 60), int(millis % 1000));
    else
        std::snprintf(text, sizeof text, "%d:%02d.%03d", int(millis / 60000), int(millis / 1000 % 60),
                      int(millis % 1000));
    return text;
}

// The first sample's start and the last one's stop as the filter's log
// records them ("A-I: <start> - <stop>, ..."), in 100 ns units.
std::pair<int64_t, int64_t> LoggedSampleSpan(const ToolRun &run)
{
    // A stamp may be negative (the first packet after a seek may begin before
    // the segment's start), so -1 is no "none" here; INT64_MIN is.
    int64_t first = std::numeric_limits<int64_t>::min();
    // Both ends start at the same marker, so a run that logged no delivery returns the marker
    // twice. The run must have been made with --log, or there is nothing to find.
    int64_t last = std::numeric_limits<int64_t>::min();
    for (const std::string &line : run.StderrLines()) {
        const size_t at = line.find("\xE3\x80\x91"
                                    "A-I: ");
        if (at == std::string::npos)
            continue;
        long long start = 0;
        long long stop = 0;
        // Both numbers must parse. Other lines of the output pin share the prefix but carry no
        // times, and they are passed over here.
        if (std::sscanf(line.c_str() + at + 8, "%lld - %lld,", &start, &stop) != 2)
            continue;
        // The start is kept from the first matching line, while the stop is overwritten by each
        // one and so ends as that of the last sample in the log.
        if (first == std::numeric_limits<int64_t>::min())
            first = start;
        last = stop;
    }
    return {first, last};
}

// The tool is compared with its own log: the times in its note and in its summary must be those of
// the first and last samples that the filter stamped, not the ones the user asked for.
TEST(DecodeToolPositions, WhereTheDeliveredAudioLiesIsToldByTheSamplesTimeStamps)
{
    const std::string path = OpusCorpusFile(ThreeSecondStereo());
    // Windows the byte seek and the whole-page stop cannot hit exactly.
    struct Window {
        std::vector<std::string> args;
        double start;
        double stop;
    };
    const std::vector<Window> windows = {
        {{"--start", "1.2", "--stop", "2.0"}, 1.2, 2.0},
        {{"--start", "0:01.5"}, 1.5, -1},
        {{"--stop", "0.5"}, 0.0, 0.5},
    };
    for (const Window &window : windows) {
        SCOPED_TRACE(window.args[0] + " " + window.args[1]);
        std::vector<std::string> args = window.args;
        // One run supplies everything on standard error: the module's log, the note and the
        // summary. --quiet is left out, as it would suppress the last two.
        args.insert(args.end(), {"--log", path, "-"});
        const ToolRun run = RunDecodeTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.stderrText;
        const auto [stampFirst, stampLast] = LoggedSampleSpan(run);
        // Also catches a run without any delivery line, whose marker is the smallest 64-bit
        // number.
        ASSERT_GE(stampFirst, 0) << run.stderrText;
        // The filter stamps from the start of the segment, which is the requested start.
        const double first = window.start + double(stampFirst) / kUnits;
        // With a start of 1.2 s and a last stamp of 8200000, the audio ends at 1.2 + 0.82 = 2.02 s
        // and must be printed as 0:02.020.
        const double last = window.start + double(stampLast) / kUnits;
        const std::vector<std::string> lines = run.StderrLines();
        const auto note = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string &line) { return Contains(line, ": note: "); });
        ASSERT_NE(note, lines.end()) << run.stderrText;
        EXPECT_TRUE(Contains(*note, Cat({"the audio delivered starts at ", Clock(first), " and ends at ", Clock(last),
                                         " by its time stamps (asked for ", Clock(window.start), " to "})))
            << *note;
        const auto summary = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
            return Contains(line, "samples per channel");
        });
        ASSERT_NE(summary, lines.end()) << run.stderrText;
        EXPECT_TRUE(Contains(*summary, Cat({"time stamps ", Clock(first), " to ", Clock(last), " ("}))) << *summary;
        EXPECT_FALSE(run.stdoutBytes.empty());

        // Quiet: the same audio, and neither the note nor the summary.
        std::vector<std::string> quiet = window.args;
        quiet.insert(quiet.end(), {"--quiet", path, "-"});
        const ToolRun quietRun = RunDecodeTool(quiet);
        EXPECT_EQ(quietRun.exitCode, 0);
        EXPECT_EQ(quietRun.stderrText, "");
        // Byte equality across two runs is possible because each process starts its dither from
        // the same state. It shows that neither --log nor --quiet has an influence on the samples.
        EXPECT_EQ(quietRun.stdoutBytes, run.stdoutBytes);
    }
}

// A page whose granule position jumps to the end of the 64-bit range (a
// damaged stream: times jump with it) puts the stamps there: their sum with
// the start of the segment must stay in the range, at its end, never wrap.
TEST(DecodeToolPositions, StampsAtTheEndOfTheRangeAreToldWithoutWrapping)
{
    // 150 packets are spread over 15 pages of 10, and the packets themselves are valid. Damage is
    // imitated in the granule positions alone.
    const EncodedOpus encoded = EncodeSinePackets(2, 960, 150);
    constexpr int64_t kPageSamples = 10 * 960;
    OggStreamBuilder builder(0x7A11u);
    builder.Page({MakeOpusHead(encoded.head)}, 0).Page({MakeOpusTags()}, 0);
    // Page 0 ends at 9600. Page 1 ends 13 * 9600 = 124800 below the largest 64-bit value and page
    // 14 exactly at it, so after the one jump the pages lie their own length apart.
    for (size_t page = 0; page < 15; ++page) {
        const std::vector<OggBytes> packets(encoded.packets.begin() + static_cast<std::ptrdiff_t>(page * 10),
                                            encoded.packets.begin() + static_cast<std::ptrdiff_t>(page * 10 + 10));
        // The first page where it belongs, the rest at the end of the range.
        const int64_t granule =
            page == 0 ? kPageSamples : std::numeric_limits<int64_t>::max() - (14 - int64_t(page)) * kPageSamples;
        builder.Page(packets, granule);
    }
    const std::string path = WriteCorpusBytes("granules-at-the-end", builder.EndOfStream().Bytes());
    const ToolRun run = RunDecodeTool({"--start", "1", "--log", path});
    // Rules out an outright failure and no more. The jump in time may be reported as lost audio,
    // which has a status of its own.
    ASSERT_NE(run.exitCode, 1) << run.stderrText;
    const auto [stampFirst, stampLast] = LoggedSampleSpan(run);
    ASSERT_NE(stampFirst, std::numeric_limits<int64_t>::min()) << run.stderrText;
    // The host's view, stamp plus segment start, with exact arithmetic,
    // held to the range.
    const auto inRange = [](__int128 time) {
        // The sum reaches this point in 128 bits and cannot wrap. It is then held to the 64-bit
        // range, which is the result expected from the tool.
        return int64_t(
            std::clamp<__int128>(time, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
    };
    const int64_t first = inRange(__int128(kUnits) + stampFirst);
    const int64_t last = inRange(__int128(kUnits) + stampLast);
    // Makes sure that the stream provokes the case: if the sum stayed within the range, an
    // implementation that wraps would pass as well.
    ASSERT_EQ(last, std::numeric_limits<int64_t>::max()) << "the stamps do not reach the end of the range";
    const std::string span =
        Cat({Clock(double(first) / kUnits), " and ends at ", Clock(double(last) / kUnits), " by its time stamps"});
    // The log can be very long here, so a failure prints just its last 600 characters, or all of
    // it when it is shorter.
    EXPECT_TRUE(Contains(run.stderrText, Cat({"tessaline-decode: note: the audio delivered starts at ", span})))
        << run.stderrText.substr(run.stderrText.size() - std::min<size_t>(run.stderrText.size(), 600));
}

// Needs two runs with the same window: one with --log to learn the last stamp, and one on a
// pseudo-terminal, without the log, to see the bar.
TEST(DecodeToolPositions, OnATerminalTheBarEndsWhereTheDeliveredAudioEnds)
{
    if (RunCommand("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "util-linux script is not installed";
    const std::string path = OpusCorpusFile(ThreeSecondStereo());
    const ToolRun logged = RunDecodeTool({"--log", "--quiet", "--start", "1.2", "--stop", "2", path});
    const int64_t stampLast = LoggedSampleSpan(logged).second;
    // A missing log would give the smallest 64-bit number and a meaningless expected time.
    ASSERT_GT(stampLast, 0);
    const std::string log = UniqueTestPath("terminal", ".txt");
    const std::string inner = Cat({ShellQuote(DecodeToolPath()), " --start 1.2 --stop 2 ", ShellQuote(path)});
    ASSERT_EQ(RunCommand(Cat({"script -qec ", ShellQuote(inner), " /dev/null >", ShellQuote(log), " 2>&1 </dev/null"})),
              0);
    const std::vector<uint8_t> bytes = ReadFileBytes(log);
    const std::string screen(bytes.begin(), bytes.end());
    const std::string last = Clock(1.2 + double(stampLast) / kUnits);
    // The final bar: full, at the last stamp, out of the larger of the stop and the stamp.
    EXPECT_TRUE(Contains(screen, Cat({"[", std::string(30, '#'), "] ", last, " / ", last}))) << screen;
    fs::remove(log);
}

// 100 s lies far beyond the 3 s stream. The user asked for audio and gets none, so this is status
// 1 and not an empty success, and the message repeats the start in clock notation.
TEST(DecodeToolPositions, AStartPastTheEndDeliversNothingAndFails)
{
    const std::string path = OpusCorpusFile(ThreeSecondStereo());
    const ToolRun run = RunDecodeTool({"--start", "100", path, "-"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.stdoutBytes.empty());
    const std::vector<std::string> lines = run.StderrLines();
    ASSERT_EQ(lines.size(), 1u) << run.stderrText;
    EXPECT_EQ(lines[0].rfind("tessaline-decode: no audio delivered: --start 1:40.000 is past the end of the stream (",
                             0),
              0u)
        << lines[0];
}

// The plain seconds form sets the standard, and the two clock forms must give exactly the same
// bytes.
TEST(DecodeToolPositions, TimesAreAcceptedInClockNotation)
{
    const std::string path = OpusCorpusFile(ThreeSecondStereo());
    const ToolRun seconds = RunDecodeTool({"--quiet", "--start", "1.5", "--stop", "2.5", path, "-"});
    ASSERT_EQ(seconds.exitCode, 0) << seconds.stderrText;
    for (const auto &[start, stop] :
         std::vector<std::pair<std::string, std::string>>{{"0:01.5", "0:02.5"}, {"0:00:01.5", "0:00:02.5"}}) {
        const ToolRun clock = RunDecodeTool({"--quiet", "--start", start, "--stop", stop, path, "-"});
        ASSERT_EQ(clock.exitCode, 0) << clock.stderrText;
        EXPECT_EQ(clock.stdoutBytes, seconds.stdoutBytes) << start;
    }
    // In order: seconds with a single digit after a colon, too many fields, a decimal comma, a
    // unit suffix, and a seconds field that reaches 60. None may be half understood, such as 90s
    // taken as 90.
    for (const std::string bad : {"1:3", "1:30:00:00", "1,5", "90s", "0:60"}) {
        const ToolRun run = RunDecodeTool({"--start", bad, path});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(Contains(run.stderrText,
                             Cat({"--start needs a time as SECONDS, M:SS or H:MM:SS (such as 90, 1:30, 1:30.5 or "
                                  "0:01:30), not '",
                                  bad, "'"})))
            << run.stderrText;
    }
}

// ---- losses -------------------------------------------------------------------------

// A 2 s stereo stream in pages of 10 packets.
OggBytes TwoSecondStream()
{
    // 100 packets of 960 samples are 2 s. At 10 packets a page that gives 10 audio pages after the
    // two header pages, 0.2 s each, and the loss test computes with that.
    const EncodedOpus encoded = EncodeSinePackets(2, 960, 100);
    OpusLayout layout;
    layout.packetsPerPage = 10;
    return BuildOpusStream(MakeOpusHead(encoded.head), encoded.packets, layout);
}

// Status 3 stands between success and failure: audio came out, but not all of it. The message
// appears in spite of --quiet, because the user could not notice the gap otherwise.
TEST(DecodeToolLosses, AudioTheFilterSkippedIsToldAndGivesStatus3)
{
    OggBytes bytes = TwoSecondStream();
    const std::vector<OggPage> pages = ReadOggPages(bytes);
    // Pages 0 and 1 are the headers, so page 4 is the third audio page, with packets 20 to 29. The
    // guard keeps that index valid and the page away from the end of the stream.
    ASSERT_GT(pages.size(), 8u);
    // One byte of an audio page in the first half: its checksum fails.
    bytes[pages[4].offset + 60] ^= 0x55;
    const std::string path = WriteCorpusBytes("damaged-page", bytes);
    const ToolRun run = RunDecodeTool({"--quiet", path, "-"});
    EXPECT_EQ(run.exitCode, 3) << run.stderrText;
    const ReferenceOpusHead head = ReadReferenceOpusHead(ReadFirstOggPacket(path));
    // Two channels of 16-bit samples take 4 bytes a frame. The loss is the stream's length less
    // these frames, here 9600, which the message gives as 0:00.200.
    const int64_t frames = int64_t(run.stdoutBytes.size()) / 4;
    ASSERT_GT(frames, 0);
    // The last page's granule position less the pre-skip: the stream's length.
    const int64_t length = pages.back().granule - head.preSkip;
    const int64_t missing = length - frames;
    // The damaged page's ten packets.
    EXPECT_EQ(missing, 10 * 960);
    const std::string duration = Clock(double(length) / kRate);
    EXPECT_EQ(run.stderrText, Cat({"tessaline-decode: ", Clock(double(missing) / kRate), " of the stream's ", duration,
                                   " were not delivered (the filter skipped damaged or missing data)\n"}));

    // The intact stream is no loss.
    const ToolRun intact = RunDecodeTool({"--quiet", WriteCorpusBytes("intact-pages", TwoSecondStream()), "-"});
    // The control case: without the changed byte the same stream must give status 0 and no
    // message, so ordinary trimming is not taken for a loss.
    EXPECT_EQ(intact.exitCode, 0) << intact.stderrText;
    EXPECT_EQ(intact.stderrText, "");
}

TEST(DecodeToolLosses, NothingDeliveredFromAStreamWithAudioIsAFailure)
{
    // Code 1 (two 20 ms frames of equal size) with an odd length left for
    // them: libopus rejects every packet. Their TOCs give each page more
    // samples than its granule position, so the stream starts at 0.
    const OggBytes invalid = {0xFD, 0x00};
    // Encoded just for its header fields, which describe a real stereo stream; its audio packet is
    // not used.
    const EncodedOpus encoded = EncodeSinePackets(2, 960, 1);
    struct Case {
        const char *name;
        int64_t granule;  // of each audio page
        std::string holds;
    };
    // Each of the 100 packets claims 40 ms, so 50 of them claim 96000 samples on a page that ends
    // at 48000. In the second case -1 is Ogg's mark for a page without a granule position, and the
    // message can name the packets but no length.
    const std::vector<Case> cases = {
        {"with-duration", 48000, Clock(double(48000 - encoded.head.preSkip) / kRate)},
        // No page gives a granule position: the stream has no duration, but packets.
        {"without-duration", -1, "100 audio packets but gives no duration"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            WriteCorpusBytes(Cat({"all-rejected-", c.name}), OggStreamBuilder(0xBAD0u)
                                                                 .Page({MakeOpusHead(encoded.head)}, 0)
                                                                 .Page({MakeOpusTags()}, 0)
                                                                 .Page(std::vector<OggBytes>(50, invalid), c.granule)
                                                                 .Page(std::vector<OggBytes>(50, invalid), c.granule)
                                                                 .EndOfStream()
                                                                 .Bytes());
        const ToolRun run = RunDecodeTool({path, "-"});
        // Status 1 and not 3, as no sample at all was delivered from a stream that holds audio.
        EXPECT_EQ(run.exitCode, 1) << run.stderrText;
        EXPECT_TRUE(run.stdoutBytes.empty());
        const std::vector<std::string> lines = run.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << run.stderrText;
        EXPECT_EQ(lines[0], Cat({"tessaline-decode: no audio delivered from '", path, "', which holds ", c.holds}));
    }

    // Headers alone hold no audio: nothing to deliver is no failure.
    const std::string empty = WriteCorpusBytes("headers-only", OggStreamBuilder(0xBAD1u)
                                                                   .Page({MakeOpusHead(encoded.head)}, 0)
                                                                   .Page({MakeOpusTags()}, 0)
                                                                   .EndOfStream()
                                                                   .Bytes());
    // Status 0 with empty output: what makes a silent run a failure is the presence of audio
    // packets, not the absence of samples.
    const ToolRun run = RunDecodeTool({"--quiet", empty, "-"});
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_TRUE(run.stdoutBytes.empty());
}

// The three ways to print text without decoding to a file. Standard output is buffered, so the
// error may not show until the final flush, and a tool that did not check there would report
// success.
TEST(DecodeToolLosses, InfoToAFullDeviceFails)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("stereo"));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--info", "--quiet", path}, std::vector<std::string>{"--version"},
          std::vector<std::string>{"--help"}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = RunDecodeTool(args, " >/dev/full");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.stderrText, "tessaline-decode: cannot write to standard output: No space left on device\n");
    }
}

TEST(DecodeToolLosses, AFileThatShrinksWhileItIsReadIsAFailure)
{
    const std::string input = UniqueTestPath("shrinking", ".opus");
    // The test cuts this file short, so it works on a copy and leaves the shared corpus file
    // whole.
    fs::copy_file(OpusCorpusCaseFile(DecodableCase("long_60s")), input);
    const uintmax_t size = fs::file_size(input);
    const std::string status = UniqueTestPath("status", ".txt");
    const std::string err = UniqueTestPath("stderr", ".txt");
    // The reader takes a little of the PCM, cuts the file to a third, then
    // takes the rest: the tool cannot finish before the cut.
    const std::string command =
        Cat({"( ", ShellQuote(DecodeToolPath()), " --quiet ", ShellQuote(input), " - 2>", ShellQuote(err),
             "; echo $? >", ShellQuote(status), " ) | { head -c 100000 >/dev/null; truncate -s ",
             std::to_string(size / 3), " ", ShellQuote(input), "; cat >/dev/null; }"});
    // The status seen here is that of the reading side, the last part of the pipeline. The tool's
    // own status comes through the file that the subshell writes.
    ASSERT_EQ(RunCommand(command), 0);
    const std::vector<uint8_t> code = ReadFileBytes(status);
    EXPECT_EQ(std::string(code.begin(), code.end()), "1\n");
    const std::vector<uint8_t> text = ReadFileBytes(err);
    const std::string stderrText(text.begin(), text.end());
    // Whatever the filter had read before the cut, the file's size says it.
    EXPECT_TRUE(Contains(stderrText, Cat({"tessaline-decode: '", input, "' shrank while it was read (from ",
                                          std::to_string(size), " to ", std::to_string(size / 3), " bytes)\n"})))
        << stderrText;
    fs::remove(input);
    fs::remove(status);
    fs::remove(err);
}

// ---- chained files --------------------------------------------------------------------

TEST(DecodeToolErrors, AChainedStereoThenSurroundFileIsReportedAsChained)
{
    // The 5.1 stream is longer than the 128 KiB tail the opening reads, so
    // the tail holds only the second stream's pages.
    OpusCorpusRecipe stereo = ThreeSecondStereo();
    // A copy of the shared recipe is changed, so the cached file of the other tests is not
    // affected.
    stereo.seconds = 4.0;
    OpusCorpusRecipe surround;
    surround.channels = 6;
    surround.seconds = 3.0;
    surround.bitrateKbps = 512;
    // The two streams need different serial numbers; with the same one the second would not appear
    // as a new logical stream.
    surround.serial = stereo.serial + 7;
    std::vector<uint8_t> chained = ReadFileBytes(OpusCorpusFile(stereo));
    const std::vector<uint8_t> second = ReadFileBytes(OpusCorpusFile(surround));
    // At 512 kbit/s, 3 s are about 192000 bytes against a tail of 131072. The encoder's rate may
    // vary, so the size is checked and not assumed.
    ASSERT_GT(second.size(), 128u * 1024u);
    chained.insert(chained.end(), second.begin(), second.end());
    const std::string path = WriteCorpusBytes("chained-stereo-51", chained);
    const ToolRun run = RunDecodeTool({path, "-"});
    EXPECT_EQ(run.exitCode, 1);
    const std::vector<std::string> lines = run.StderrLines();
    ASSERT_EQ(lines.size(), 1u) << run.stderrText;
    EXPECT_TRUE(Contains(lines[0], "the file is chained: a second logical stream")) << lines[0];
    // From the tail alone the second serial number could look like a multiplexed stream, which is
    // the wrong explanation to give.
    EXPECT_FALSE(Contains(lines[0], "multiplexes")) << lines[0];
}

// ---- the input is never the output -------------------------------------------------------

TEST(DecodeToolErrors, NamingTheInputAsTheOutputIsRefusedAndLeavesItUntouched)
{
    const std::string dir = UniqueTestPath("same-file", "");
    fs::create_directories(dir);
    // The names carry the .wav and .raw endings so that both output formats are tried, although
    // the contents are the same Opus file.
    for (const char *name : {"in.wav", "in.raw"}) {
        SCOPED_TRACE(name);
        const std::string input = dir + "/" + name;
        // Each round starts from a fresh copy, and its bytes are kept for comparison after every
        // run.
        fs::copy_file(OpusCorpusCaseFile(DecodableCase("mono")), input, fs::copy_options::overwrite_existing);
        const std::vector<uint8_t> before = ReadFileBytes(input);
        const std::string link = dir + "/hard-link-" + name;
        fs::remove(link);
        fs::create_hard_link(input, link);
        // The same file by its own name, by another spelling and by a second link.
        for (const std::string &output : {input, dir + "/./" + name, link}) {
            // The second and third names differ from the input's as text but reach the same file,
            // so comparing path strings would miss them. The refusal has to come before the output
            // is opened, as opening it for writing would empty the input.
            const ToolRun run = RunDecodeTool({input, output});
            EXPECT_EQ(run.exitCode, 1) << output;
            EXPECT_EQ(run.stderrText,
                      Cat({"tessaline-decode: '", output, "' is the input file '", input, "': give another OUTPUT\n"}));
            EXPECT_EQ(ReadFileBytes(input), before) << output;
        }
        // Standard output appending to the input.
        const ToolRun appended = RunDecodeTool({input, "-"}, Cat({" >>", ShellQuote(input)}));
        // Here the shell opened the file, in append mode, before the tool ran. The tool sees no
        // name for it and must recognise the input from the open descriptor.
        EXPECT_EQ(appended.exitCode, 1);
        EXPECT_EQ(appended.stderrText,
                  Cat({"tessaline-decode: standard output is the input file '", input, "': give another OUTPUT\n"}));
        EXPECT_EQ(ReadFileBytes(input), before);
    }
    fs::remove_all(dir);
}

// ---- standard input ------------------------------------------------------------------------

TEST(DecodeToolStandardInput, APipedStreamDecodesAsTheFileDoes)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("surround6"));
    const ToolRun file = RunDecodeTool({"--quiet", path, "-"});
    ASSERT_EQ(file.exitCode, 0) << file.stderrText;
    // TMPDIR points the tool's spool file to a directory of its own, so any leftover can be seen
    // by checking that the directory is empty.
    const std::string tmp = UniqueTestPath("spool", "");
    fs::create_directories(tmp);
    const std::string out = UniqueTestPath("piped", ".bin");
    const std::string err = UniqueTestPath("stderr", ".txt");
    const int status =
        RunCommand(Cat({"cat ", ShellQuote(path), " | TMPDIR=", ShellQuote(tmp), " ", ShellQuote(DecodeToolPath()),
                        " - - >", ShellQuote(out), " 2>", ShellQuote(err)}));
    const std::vector<uint8_t> text = ReadFileBytes(err);
    const std::string stderrText(text.begin(), text.end());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << stderrText;
    // A pipe cannot be sought in or measured, yet the result must be the same bytes as from the
    // file.
    EXPECT_EQ(ReadFileBytes(out), file.stdoutBytes);
    EXPECT_TRUE(Contains(stderrText, "samples per channel")) << stderrText;
    EXPECT_TRUE(fs::is_empty(tmp)) << "the spool was left behind";

    // An empty standard input is an empty file, and is named as standard input.
    const ToolRun empty = RunDecodeTool({"-", "-"});
    // The message says standard input and not the name of the spool file, which would mean nothing
    // to the user.
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.stderrText.rfind("tessaline-decode: standard input: the file is empty", 0), 0u) << empty.stderrText;
    fs::remove(out);
    fs::remove(err);
    fs::remove_all(tmp);
}

// Starts the tool with standard input from a pipe and the given extra
// environment; returns its pid and the pipe's write end.
pid_t StartTool(const std::vector<std::string> &args, const std::vector<std::string> &environment, int *stdinWrite,
                bool ignoreInterrupts)
{
    // The caller owns the write end on return and has to close it: the tool's standard input does
    // not end before that.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    // Closed by the exec: once it reads as ended, the child runs the tool
    // with its dispositions set, and signals may be sent.
    int execed[2];
    if (::pipe2(execed, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = ::fork();
    // The child closes its copy of the write end. If it kept one, its own standard input would
    // never reach the end, even after the parent had closed the other.
    if (child == 0) {
        ::close(execed[0]);
        ::dup2(pipeEnds[0], STDIN_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // An ignored signal stays ignored across an exec, whereas a handler would be reset. This
        // imitates the way a shell starts a background job.
        if (ignoreInterrupts)
            std::signal(SIGINT, SIG_IGN);
        // putenv keeps the pointer and does not copy, so the strings must live until the exec;
        // they belong to the caller's vector, which the child still has.
        for (const std::string &variable : environment)
            ::putenv(const_cast<char *>(variable.c_str()));
        std::vector<char *> argv;
        const std::string tool = DecodeToolPath();
        argv.push_back(const_cast<char *>(tool.c_str()));
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        // execv needs the list to end with a null pointer. If it returns at all it has failed, and
        // the child leaves with 127, as a shell does for a command it cannot run.
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[0]);
    ::close(execed[1]);
    char ignored;
    // Waits for the end of the pipe, which comes when the exec closes the child's write end. The
    // parent's copy has to be closed first, or this would wait for ever; an interrupted read is
    // repeated.
    while (::read(execed[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(execed[0]);
    *stdinWrite = pipeEnds[1];
    // A failed fork arrives here as -1 as well, so callers check for a pid above 0 before they
    // signal or wait for it.
    return child;
}

// Sends the signal every 10 ms until the child exits (60 s at most); returns
// its wait status, or -1 when it did not end.
int SignalUntilExit(pid_t child, int signal)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Repeating the signal covers one that arrives at any moment of the tool's life, during
    // start-up or late in the decode.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // The child is polled before each signal. Once it has been waited for, its pid may be
        // given to another process, so the function returns without sending again.
        if (::waitpid(child, &status, WNOHANG) == child)
            return status;
        ::kill(child, signal);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // No wait status is -1, so callers can tell a hang from any kind of ending. The child has been
    // killed and waited for by then and leaves no zombie.
    return -1;
}

TEST(DecodeToolStandardInput, TheSpoolIsGoneWhenASignalEndsTheTool)
{
    const std::string tmp = UniqueTestPath("spool-signal", "");
    fs::create_directories(tmp);
    int feed = -1;
    const pid_t child = StartTool({"--quiet", "-"}, {"TMPDIR=" + tmp}, &feed, false);
    ASSERT_GT(child, 0);
    // Half a file, and the pipe held open: the tool waits for the rest while spooling.
    const std::vector<uint8_t> bytes = ReadFileBytes(OpusCorpusCaseFile(DecodableCase("stereo")));
    // Also shows that the tool is alive and reading, or that the pipe could take this much.
    ASSERT_EQ(::write(feed, bytes.data(), bytes.size() / 2), ssize_t(bytes.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The spool must have no name in the directory even while it is in use. Then the system frees
    // it when the process ends in whatever way, without any clean-up code.
    EXPECT_TRUE(fs::is_empty(tmp)) << "the spool has a name while the tool runs";
    const int status = SignalUntilExit(child, SIGTERM);
    ::close(feed);
    ASSERT_NE(status, -1) << "the tool did not end on SIGTERM";
    // The tool has to end by the signal itself and not with an ordinary status, so that whoever
    // started it can see why.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fs::is_empty(tmp)) << "the spool was left behind";
    fs::remove_all(tmp);
}

// ---- signals -------------------------------------------------------------------------------

TEST(DecodeToolSignals, AnInterruptIgnoredOnEntryStaysIgnored)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("long_60s"));
    // The same decode is run twice under repeated SIGINT, and the one difference is the
    // disposition inherited at the start.
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "SIGINT ignored on entry" : "SIGINT at its default");
        int feed = -1;
        const pid_t child = StartTool({"--quiet", path, UniqueTestPath("interrupted", ".wav")}, {}, &feed, ignored);
        ASSERT_GT(child, 0);
        ::close(feed);
        const int status = SignalUntilExit(child, SIGINT);
        ASSERT_NE(status, -1) << "the tool did not end";
        if (ignored) {
            // A background job's ignored SIGINT does not stop the decode.
            ASSERT_TRUE(WIFEXITED(status));
            // The tool was signalled every 10 ms and still finished the whole file. Installing a
            // handler without looking at the inherited disposition would fail here.
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            // Whether the handler caught it or it came before: killed by it.
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), SIGINT);
        }
    }
}

// A signal in the middle of a decode: the WAV file is completed (its sizes
// say what it holds), then the tool ends by that signal, so that a shell
// loop over files stops at the first one.
TEST(DecodeToolSignals, AnInterruptedDecodeCompletesTheOutputThenEndsByTheSignal)
{
    const std::string path = OpusCorpusCaseFile(DecodableCase("long_60s"));
    // Both signals must behave alike. SCOPED_TRACE names the one in progress if a check fails.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string out = UniqueTestPath("interrupted", ".wav");
        int feed = -1;
        const pid_t child = StartTool({"--quiet", path, out}, {}, &feed, false);
        ASSERT_GT(child, 0);
        ::close(feed);
        // Audio is being written: the handlers are in place.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        const auto written = [&out] {
            // With an error code, file_size does not throw for a file that is not there yet but
            // returns the largest uintmax_t. That is turned into 0, as it would otherwise end the
            // wait at once.
            std::error_code missing;
            const uintmax_t size = fs::file_size(out, missing);
            return missing ? 0 : size;
        };
        // 256 KiB is about 1.4 s of stereo audio out of 60, so the decode is under way with most
        // of it still to come. The short sleep keeps the signal early.
        while (written() < 256 * 1024 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // One single signal, unlike the repeated ones above: the first must be enough, and a
        // second could disturb the completion of the file.
        ASSERT_EQ(::kill(child, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);

        const std::vector<uint8_t> bytes = ReadFileBytes(out);
        const ParsedWav wav = ParseWav(bytes);
        // The sizes in the header must agree with what was written up to the interruption. A file
        // left unfinished would still carry the sizes from its creation.
        EXPECT_EQ(wav.dataOffset + wav.dataSize, bytes.size());
        EXPECT_EQ(wav.riffSize, bytes.size() - 8);
        EXPECT_GE(bytes.size(), 256u * 1024u);
        // A full minute is 60 * 192000 = 11520000 bytes. Reaching that would mean the signal came
        // too late to test anything.
        EXPECT_LT(wav.dataSize, 60u * 192000u) << "the decode was not interrupted";
        fs::remove(out);
    }
}

// ---- version -------------------------------------------------------------------------------

TEST(DecodeToolReports, VersionIsTheProjectVersion)
{
    // Compared as a whole with the string from the generated version header, so a version typed
    // into the tool by hand would fail with the next change of the project's version.
    const ToolRun run = RunDecodeTool({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(std::string(run.stdoutBytes.begin(), run.stdoutBytes.end()),
              Cat({"tessaline-decode (Tessaline) ", TL_VERSION_STRING, "\n"}));
    EXPECT_EQ(run.stderrText, "");
}

// ---- --info opens only -------------------------------------------------------------------------

TEST(DecodeToolReports, InfoOnlyOpensTheStreamAndShowsItsTags)
{
    // Builds a stream whose comment header holds ordinary tags, control characters, a large
    // picture and an overlong tag, then checks how --info shows each and that it delivers no
    // audio.
    const EncodedOpus encoded = EncodeSinePackets(2, 960, 50);
    OpusLayout layout;
    PictureFields cover;
    cover.description = "Front";
    cover.width = 500;
    cover.height = 500;
    cover.depth = 24;
    cover.data.assign(27750, 0xD8);
    const std::string picture = "METADATA_BLOCK_PICTURE=" + EncodeBase64(MakePictureBlock(cover));
    // 27750 bytes are 9250 groups of three and become 37000 Base64 characters; the picture block's
    // own fields come on top. That makes this one tag far larger than the text ones.
    ASSERT_GT(picture.size(), 37000u);
    // The ALBUM tag carries an escape and a bell character, which a terminal would act on. The
    // report must show each as a question mark, as expected below.
    layout.tags = MakeOpusTags("crafted vendor",
                               {"TITLE=Pavane", "ARTIST=Ravel", "ALBUM=\x1B]0;owned\x07", picture,
                                "LYRICS=" + std::string(300, 'l')},
                               3);
    const std::string path =
        WriteCorpusBytes("tagged", BuildOpusStream(MakeOpusHead(encoded.head), encoded.packets, layout));
    const ToolRun run = RunDecodeTool({"--info", "--log", path});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const std::string info(run.stdoutBytes.begin(), run.stdoutBytes.end());
    // The long tag is 7 + 300 = 307 bytes. Its line has a 15-character label, LYRICS= (7), 43
    // letters and the 15 characters of "... (307 bytes)", which makes exactly 80.
    for (const std::string &expected : {
             std::string("Encoder:       crafted vendor\n"),
             std::string("Tag:           TITLE=Pavane\n"),
             std::string("Tag:           ARTIST=Ravel\n"),
             std::string("Tag:           ALBUM=?]0;owned?\n"),
             std::string("Picture:       Cover (front), image/jpeg, 500x500x24, 27750 bytes, \"Front\"\n"),
             Cat({"Tag:           LYRICS=", std::string(43, 'l'), "... (307 bytes)\n"}),
         })
        EXPECT_TRUE(Contains(info, expected)) << "missing '" << expected << "' in\n" << info;
    // No tag line is longer than a terminal's line.
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        const bool tagLine =
            line.rfind("Tag:", 0) == 0 || line.rfind("Picture:", 0) == 0 || line.rfind("Encoder:", 0) == 0;
        // Lines other than tags, pictures and the encoder may be longer, so the limit applies to
        // these three kinds.
        EXPECT_TRUE(!tagLine || line.size() <= 80u) << line.substr(0, 100);
    }
    // No sample was delivered: the filter's log has no audio delivery line, and no summary was printed.
    EXPECT_EQ(LoggedSampleSpan(run).first, std::numeric_limits<int64_t>::min()) << run.stderrText;
    // The log shows that the filter handed nothing on, and the missing summary shows that the tool
    // did not count this as a decode.
    EXPECT_FALSE(Contains(run.stderrText, "samples per channel")) << run.stderrText;

    // A comment header whose count the packet cannot hold: the stream still opens.
    OpusLayout hostile;
    // A vendor string of length 1, the letter v, and then a comment count of 0xFFFFFFFF with no
    // bytes after it. A reader that reserved room for the count before looking at the packet's
    // size would ask for billions of entries.
    hostile.tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 1, 0, 0, 0, 'v', 0xFF, 0xFF, 0xFF, 0xFF};
    const std::string bad =
        WriteCorpusBytes("tags-hostile", BuildOpusStream(MakeOpusHead(encoded.head), encoded.packets, hostile));
    const ToolRun badRun = RunDecodeTool({"--info", "--quiet", bad});
    const std::string badInfo(badRun.stdoutBytes.begin(), badRun.stdoutBytes.end());
    EXPECT_TRUE(Contains(badInfo, "Tags:          none shown (the comment header is malformed)\n"))
        << badInfo << badRun.stderrText;
}

}  // namespace
