// The test's independent decoder checked against opus-tools: without dither it
// must give exactly what `opusdec --no-dither` writes, of the same length
// (both trim the end at the last granule position).
// With its dither off opusdec still soft-clips: the +6 dB case goes past full
// scale so that this is checked too.

#include "tests/fixtures/reference_decoder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "tests/fixtures/opus_corpus.h"

namespace {

std::string Quote(const std::string &text)
{
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

// opusdec's raw output: signed 16-bit little-endian at 48 kHz, no dither.
std::vector<int16_t> OpusdecNoDither(const std::string &path)
{
    // Named per process as well: the seed comes from the clock, and two
    // processes decoding the same file may start in the same millisecond.
    const std::string raw =
        path + ".opusdec-" + std::to_string(::getpid()) + "-" +
        std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
        std::to_string(std::hash<std::string>()(::testing::UnitTest::GetInstance()->current_test_info()->name())) +
        ".raw";
    const int status =
        RunCommand("opusdec --quiet --no-dither --rate 48000 " + Quote(path) + " " + Quote(raw) + " >/dev/null 2>&1");
    if (status != 0)
        throw std::runtime_error("opusdec failed on " + path);
    const std::vector<uint8_t> bytes = ReadFileBytes(raw);
    std::filesystem::remove(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

class ReferenceDecoderAgainstOpusdec : public ::testing::TestWithParam<OpusCorpusCase> {};

TEST_P(ReferenceDecoderAgainstOpusdec, WithoutDitherEqualsOpusdecNoDither)
{
    const std::string path = OpusCorpusCaseFile(GetParam());
    const ReferenceDecodeResult ours = ReferenceDecodeOggOpusFile(path, ReferenceRounding::OpusdecNoDither);
    const std::vector<int16_t> theirs = OpusdecNoDither(path);

    ASSERT_GT(theirs.size(), 0u);
    ASSERT_EQ(theirs.size() % size_t(ours.head.channels), 0u);
    EXPECT_EQ(theirs.size(), ours.pcm.size()) << "the same length, end trimming included";
    size_t firstDifference = theirs.size();
    for (size_t i = 0; i < std::min(theirs.size(), ours.pcm.size()); ++i) {
        if (theirs[i] != ours.pcm[i]) {
            firstDifference = i;
            break;
        }
    }
    ASSERT_LE(firstDifference, ours.pcm.size());
    EXPECT_EQ(firstDifference, theirs.size())
        << "first differing sample " << firstDifference << ": opusdec " << theirs[firstDifference] << ", ours "
        << (firstDifference < ours.pcm.size() ? ours.pcm[firstDifference] : 0);
}

std::string CaseName(const ::testing::TestParamInfo<OpusCorpusCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Corpus, ReferenceDecoderAgainstOpusdec, ::testing::ValuesIn(DecodableCorpus()), CaseName);

}  // namespace
