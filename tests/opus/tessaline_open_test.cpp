// CTessaline's creation and its opening hook BuildOutputs: the one logical
// stream, the header checks and refusals, the output type, the duration
// from the largest granule position of the scanned part, the read pattern
// of the scan (64 KiB chunks, the jump to the last 128 KiB), and a
// reconnection that opens a new stream as a fresh object would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/base_pin.h"
#include "splitter/base_splitter_output_pin.h"
#include "tests/fixtures/forwarding_reader.h"
#include "tests/fixtures/log_capture.h"
#include "tests/opus/tessaline_harness.h"

namespace {

// Length of one scan read; the read pattern tests expect every read to be this long except one
// that reaches the end of the source.
constexpr LONG kChunk = 65536;
// Exactly two chunks, so the tail takes two reads. Head chunk plus tail is 65536 + 131072 =
// 196608, the size the tests use to tell sources read whole from sources with a jump.
constexpr LONGLONG kTail = 131072;

// Adds up the packets' lengths in 48 kHz samples. For a stream laid out without an offset this
// equals the last page's granule position, so the tests derive expected durations from it.
int64_t TotalSamples(const std::vector<OggBytes> &packets)
{
    int64_t total = 0;
    for (const OggBytes &packet : packets)
        total += OpusPacketSamples(packet);
    return total;
}

// Serialises each layout as it stands. Tests can therefore take the pages of a good stream, alter
// one flag or sequence number, and write the rest unchanged.
OggBytes WritePages(const std::vector<OggPageLayout> &pages)
{
    OggBytes out;
    for (const OggPageLayout &page : pages) {
        const OggBytes bytes = WriteOggPage(page);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// The left side is taken by value and extended, so the caller's own bytes stay as they were.
OggBytes Concat(OggBytes a, const OggBytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::wstring PinName(CBasePin *pin)
{
    // A null pin or a failed query gives an empty name, so a caller's comparison fails instead of
    // crashing.
    PIN_INFO info = {};
    if (!pin || FAILED(pin->QueryPinInfo(&info)))
        return L"";
    // QueryPinInfo hands out a counted reference to the owning filter; without this release the
    // filter would never be destroyed.
    if (info.pFilter)
        info.pFilter->Release();
    return std::wstring(info.achName);
}

// A stream long enough that the scan jumps to the tail: stereo at 128 kbit/s.
const std::vector<OggBytes> &LongStereo() { return CorpusAudio(2, 20.0, 20.0, 128).packets; }

// ---------------------------------------------------------------------------
// Creation

TEST(TessalineCreation, CreateInstanceStoresSOkAndGivesAFilterWithItsClassIdAndOnlyTheInputPin)
{
    // Starts as a failure code, so reading S_OK afterwards proves that CreateInstance wrote the
    // result.
    HRESULT hr = E_UNEXPECTED;
    CUnknown *unknown = CTessaline::CreateInstance(nullptr, &hr);
    ASSERT_NE(nullptr, unknown);
    EXPECT_EQ(S_OK, hr);
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, unknown->NonDelegatingQueryInterface(IID_IBaseFilter, filter.ppv()));
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualGUID(CLSID_Tessaline, clsid));

    // The cast must start from the CUnknown pointer that CreateInstance returned, not from the
    // interface pointer. The object is used through a raw pointer, and the reference in filter is
    // what keeps it alive.
    CTessaline *object = static_cast<CTessaline *>(unknown);
    EXPECT_EQ(1, object->GetPinCount());
    // Starts as the opposite of the expected direction, so a call that succeeds without setting it
    // still fails the test.
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    ASSERT_NE(nullptr, object->GetPin(0));
    EXPECT_EQ(S_OK, object->GetPin(0)->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_INPUT, dir);
    EXPECT_EQ(L"Input", PinName(object->GetPin(0)));
    EXPECT_EQ(0, FilterDuration(filter));
}

TEST(TessalineCreation, CreateInstanceAcceptsANullResultPointer)
{
    // The result pointer is optional: creation must check it before storing S_OK. The query below
    // then shows that the object is usable all the same.
    CUnknown *unknown = CTessaline::CreateInstance(nullptr, nullptr);
    ASSERT_NE(nullptr, unknown);
    CComPtr<IBaseFilter> filter;
    EXPECT_EQ(S_OK, unknown->NonDelegatingQueryInterface(IID_IBaseFilter, filter.ppv()));
}

TEST(TessalineCreation, TheClassIdHasItsFixedValue)
{
    // Spelled out a second time on purpose: clients and registrations find a COM class by this
    // number, so an accidental change to the constant has to fail here.
    const GUID expected = {0x536CE757, 0x535A, 0x4A62, {0xAD, 0xEA, 0xD1, 0x03, 0x76, 0xE4, 0x68, 0x88}};
    EXPECT_TRUE(IsEqualGUID(expected, CLSID_Tessaline));
}

// ---------------------------------------------------------------------------
// A good stream

TEST(TessalineOpening, AMonoStreamOpensWithOnePcmOutputPinAndTheDurationItHolds)
{
    const std::vector<OggBytes> &mono = CorpusAudio(1, 1.0).packets;
    OpusLayout layout;
    layout.granuleOffset = 480000 - TotalSamples(mono);
    const OggBytes head = Head(1, 48000, 312, 0);
    ASSERT_EQ(19u, head.size());
    const Opened opened = OpenBytes(BuildOpusStream(head, mono, layout));

    ASSERT_EQ(S_OK, opened.hr);
    ASSERT_EQ(2, opened.pinCount);
    // The last granule position is 480000; the stream starts where its
    // first page begins.
    EXPECT_EQ((TotalSamples(mono) - 312) * kUnitsPerSecond / 48000, opened.duration);

    CTessaline *object = opened.tessaline.object;
    EXPECT_EQ(L"Output", PinName(object->GetPin(0)));
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    EXPECT_EQ(S_OK, object->GetPin(1)->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_INPUT, dir);
    EXPECT_EQ(nullptr, object->GetPin(2));

    CMediaType type;
    ASSERT_TRUE(OutputType(object, &type));
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, type.majortype));
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, type.subtype));
    EXPECT_TRUE(type.bFixedSizeSamples);
    EXPECT_FALSE(type.bTemporalCompression);
    EXPECT_EQ(20480u, type.lSampleSize);
    EXPECT_TRUE(IsEqualGUID(FORMAT_WaveFormatEx, type.formattype));
    ASSERT_EQ(18u, type.cbFormat);
    WAVEFORMATEX format;
    std::memcpy(&format, type.pbFormat, sizeof(format));
    EXPECT_EQ(WAVE_FORMAT_PCM, format.wFormatTag);
    EXPECT_EQ(1, format.nChannels);
    EXPECT_EQ(48000u, format.nSamplesPerSec);
    EXPECT_EQ(96000u, format.nAvgBytesPerSec);
    EXPECT_EQ(2, format.nBlockAlign);
    EXPECT_EQ(16, format.wBitsPerSample);
    EXPECT_EQ(0, format.cbSize);
    // The other type slots are empty.
    CMediaType second;
    EXPECT_NE(S_OK, object->GetPin(0)->GetMediaType(1, &second));
}

TEST(TessalineOpening, SixChannelsGiveABlockOfTwelveBytesAndChannelsTimes96000BytesPerSecond)
{
    // Six channels of 2 bytes make a 12-byte block, and 48000 × 12 = 576000 bytes a second. The
    // format is still a plain WAVEFORMATEX, 18 bytes long.
    const EncodedOpus encoded = EncodeSinePackets(6, 960, 20);
    const Opened opened = OpenBytes(BuildOpusStream(MakeOpusHead(encoded.head), encoded.packets));
    ASSERT_EQ(S_OK, opened.hr);
    CMediaType type;
    ASSERT_TRUE(OutputType(opened.tessaline.object, &type));
    WAVEFORMATEX format;
    ASSERT_EQ(18u, type.cbFormat);
    std::memcpy(&format, type.pbFormat, sizeof(format));
    EXPECT_EQ(6, format.nChannels);
    EXPECT_EQ(12, format.nBlockAlign);
    EXPECT_EQ(576000u, format.nAvgBytesPerSec);
}

TEST(TessalineOpening, TheDurationLeavesOutThePreSkipAndWhereTheStreamStarts)
{
    struct Case {
        uint16_t preSkip;
        int64_t granuleOffset;  // where the first page begins
    };
    const int64_t total = TotalSamples(Stereo());
    for (const Case &c : {Case{312, 0}, Case{0, 0}, Case{312, 100000}, Case{3840, int64_t(28800000)}}) {
        SCOPED_TRACE(::testing::Message() << "pre-skip " << c.preSkip << ", offset " << c.granuleOffset);
        OpusLayout layout;
        layout.granuleOffset = c.granuleOffset;
        const Opened opened = OpenBytes(BuildOpusStream(Head(2, 48000, c.preSkip), Stereo(), layout));
        ASSERT_EQ(S_OK, opened.hr);
        EXPECT_EQ((total - c.preSkip) * kUnitsPerSecond / 48000, opened.duration);
    }
    // Less audio than the pre-skip: 0, never below.
    const Opened shorter = OpenBytes(BuildOpusStream(Head(2, 48000, 60000), Stereo()));
    ASSERT_EQ(S_OK, shorter.hr);
    EXPECT_EQ(0, shorter.duration);
}

TEST(TessalineOpening, AShortSourceIsReadWholeIn64KiBChunks)
{
    const OggBytes bytes = BuildOpusStream(Head(), CorpusAudio(2, 6.0, 20.0, 128).packets);
    // From 196608 bytes on, the head chunk and the tail no longer cover the whole source, so a
    // larger corpus file would change the reads expected below.
    ASSERT_LT(bytes.size(), 196608u) << "the corpus file grew; the test needs a source without a tail jump";
    // More than two chunks guarantees a third read, which is the one that shows how a partial
    // chunk is requested.
    ASSERT_GT(bytes.size(), 2u * kChunk);
    const Opened opened = OpenBytes(bytes);
    ASSERT_EQ(S_OK, opened.hr);
    ASSERT_EQ(3u, opened.reads.size());
    EXPECT_EQ(0, opened.reads[0].position);
    EXPECT_EQ(kChunk, opened.reads[0].length);
    EXPECT_EQ(kChunk, opened.reads[1].position);
    EXPECT_EQ(kChunk, opened.reads[1].length);
    EXPECT_EQ(2 * kChunk, opened.reads[2].position);
    // The last request is cut to what remains: a source of 150000 bytes would end with a read of
    // 18928. The scan does not ask for bytes past the end.
    EXPECT_EQ(static_cast<LONG>(bytes.size() - 2 * kChunk), opened.reads[2].length);
    for (const TlReadRecord &read : opened.reads)
        EXPECT_EQ(TL_READ_SYNC, read.kind);
}

// The audio pages of a long stream that fit in `size` bytes, padded with
// zero bytes (which libogg skips) to exactly that size.
OggBytes StreamOfExactSize(size_t size, std::vector<OggPage> *pages)
{
    // Works with whole pages, so the stream can be cut at a page boundary and no damaged page
    // arises from the size limit.
    const std::vector<OggBytes> packetPages = BuildOpusPages(Head(), LongStereo()).PageBytes();
    OggBytes bytes;
    for (const OggBytes &page : packetPages) {
        // Stops at the first page that does not fit, even if a later one would, so the pages kept
        // are an unbroken run from the start.
        if (bytes.size() + page.size() > size)
            break;
        bytes.insert(bytes.end(), page.begin(), page.end());
    }
    // Parsed before the padding is added, so the last entry is the last real page, whose granule
    // position callers compare with the duration.
    if (pages)
        *pages = ReadOggPages(bytes);
    bytes.resize(size, 0);
    return bytes;
}

TEST(TessalineOpening, A300000ByteSourceIsReadAt0AndThenFromItsLast131072Bytes)
{
    std::vector<OggPage> pages;
    const OggBytes bytes = StreamOfExactSize(300000, &pages);
    const Opened opened = OpenBytes(bytes);
    ASSERT_EQ(S_OK, opened.hr);
    ASSERT_EQ(3u, opened.reads.size());
    EXPECT_EQ(0, opened.reads[0].position);
    EXPECT_EQ(kChunk, opened.reads[0].length);
    EXPECT_EQ(168928, opened.reads[1].position);
    EXPECT_EQ(kChunk, opened.reads[1].length);
    EXPECT_EQ(168928 + kChunk, opened.reads[2].position);
    EXPECT_EQ(kChunk, opened.reads[2].length);
    // The largest granule position is the last page's.
    EXPECT_EQ((pages.back().granule - 312) * kUnitsPerSecond / 48000, opened.duration);
}

TEST(TessalineOpening, PagesBetweenTheHeadChunkAndTheTailAreNeverRead)
{
    // A page of another logical stream in the middle would refuse the
    // stream if it were read.
    const std::vector<OggBytes> pages = BuildOpusPages(Head(), LongStereo()).PageBytes();
    OggBytes bytes;
    bool inserted = false;
    for (const OggBytes &page : pages) {
        bytes.insert(bytes.end(), page.begin(), page.end());
        if (!inserted && bytes.size() > 100000) {
            OggStreamBuilder other(0xBADu);
            other.Page({OggBytes(40, 7)}, 0);
            const OggBytes foreign = other.Bytes();
            bytes.insert(bytes.end(), foreign.begin(), foreign.end());
            inserted = true;
        }
    }
    ASSERT_GT(bytes.size(), 100000u + static_cast<size_t>(kTail));
    const Opened opened = OpenBytes(bytes);
    EXPECT_EQ(S_OK, opened.hr);
    EXPECT_EQ(2, opened.pinCount);
    EXPECT_EQ((TotalSamples(LongStereo()) - 312) * kUnitsPerSecond / 48000, opened.duration);
}

// 48000 opens, and so does a rate outside 8000 to 192000; another rate inside that range is
// refused. The pairs 7999/8000 and 192000/192001 pin both ends of the range, and 47999 shows that
// only the exact rate counts.
struct RateCase {
    uint32_t rate;
    bool opens;
};

class TessalineHeaderRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(TessalineHeaderRate, OnlyRatesThatNeedNoResamplingOpenAndTheOutputIsAlways48000)
{
    const RateCase &c = GetParam();
    const Opened opened = OpenBytes(BuildOpusStream(Head(2, c.rate), Stereo()));
    // A refused stream has no output type to inspect, so the case ends once the error and the lone
    // input pin are checked.
    if (!c.opens) {
        EXPECT_EQ(E_FAIL, opened.hr);
        EXPECT_EQ(1, opened.pinCount);
        return;
    }
    ASSERT_EQ(S_OK, opened.hr);
    CMediaType type;
    ASSERT_TRUE(OutputType(opened.tessaline.object, &type));
    WAVEFORMATEX format;
    std::memcpy(&format, type.pbFormat, sizeof(format));
    EXPECT_EQ(48000u, format.nSamplesPerSec);
}

INSTANTIATE_TEST_SUITE_P(Rates, TessalineHeaderRate,
                         ::testing::Values(RateCase{48000, true}, RateCase{0, true}, RateCase{7999, true},
                                           RateCase{192001, true}, RateCase{200000, true}, RateCase{0xFFFFFFFFu, true},
                                           RateCase{44100, false}, RateCase{16000, false}, RateCase{8000, false},
                                           RateCase{96000, false}, RateCase{192000, false}, RateCase{47999, false}),
                         [](const ::testing::TestParamInfo<RateCase> &info) {
                             // Gives names such as opens_48000 and refused_44100. Googletest
                             // requires them to be unique and made of letters, digits and
                             // underscores.
                             return std::string(info.param.opens ? "opens_" : "refused_") +
                                    std::to_string(info.param.rate);
                         });

TEST(TessalineOpening, AHeaderGainOpens)
{
    // The header gain is a signed value in 1/256 dB: 1536 is +6 dB and -896 is -3.5 dB. The other
    // two are the limits of the field, so no gain is a reason to refuse.
    for (int16_t gain : {int16_t(1536), int16_t(-896), int16_t(-32768), int16_t(32767)}) {
        const Opened opened = OpenBytes(BuildOpusStream(Head(2, 48000, 312, gain), Stereo()));
        EXPECT_EQ(S_OK, opened.hr) << gain;
    }
}

TEST(TessalineOpening, ACommentHeaderOverThreePagesOpens)
{
    const OggBytes tags = MakeOpusTags("ogg_craft", {"TITLE=three pages"}, 3000);
    OggStreamBuilder builder(9);
    builder.Page({Head()}, 0).SpreadPacket(tags, 3, 0);
    int64_t granule = 0;
    for (const OggBytes &packet : Stereo()) {
        granule += OpusPacketSamples(packet);
        builder.Page({packet}, granule);
    }
    const Opened opened = OpenBytes(builder.Bytes());
    EXPECT_EQ(S_OK, opened.hr);
    EXPECT_EQ((granule - 312) * kUnitsPerSecond / 48000, opened.duration);
}

TEST(TessalineOpening, AJunkPrefixIsSkipped)
{
    const OggBytes stream = BuildOpusStream(Head(), LongStereo());
    // The tail is measured from the end of the source, so the prefix does not move it: both
    // openings scan the same last 131072 bytes and differ only in the head.
    const OggBytes bytes = Concat(PatternBytes(100, 5), stream);
    const Opened plain = OpenBytes(stream);
    const Opened junk = OpenBytes(bytes);
    ASSERT_EQ(S_OK, plain.hr);
    EXPECT_EQ(S_OK, junk.hr);
    EXPECT_EQ(2, junk.pinCount);
    EXPECT_EQ(plain.duration, junk.duration);
}

TEST(TessalineOpening, AJunkPrefixIsSkippedInAShortSourceToo)
{
    // The whole source fits in the first chunk, so the page behind the junk
    // must be found in the bytes already buffered.
    const OggBytes stream = BuildOpusStream(Head(), Stereo());
    // Counts the 100 junk bytes too, so a single read delivers both the junk and the stream.
    ASSERT_LT(stream.size() + 100, size_t{65536});
    const Opened plain = OpenBytes(stream);
    const Opened junk = OpenBytes(Concat(PatternBytes(100, 5), stream));
    ASSERT_EQ(S_OK, plain.hr);
    EXPECT_EQ(S_OK, junk.hr);
    EXPECT_EQ(2, junk.pinCount);
    EXPECT_EQ(plain.duration, junk.duration);
}

TEST(TessalineOpening, ACommentHeaderBeyondTheFirstChunkIsReadBeforeTheJumpToTheTail)
{
    // A 100 KB comment header (cover art) in a source long enough for the tail jump.
    const OggBytes tags = MakeOpusTags("ogg_craft", {"TITLE=cover art"}, 100000);
    OggStreamBuilder builder(9);
    builder.Page({Head()}, 0).SpreadPacket(tags, 4, 0);
    int64_t granule = 0;
    for (const OggBytes &packet : LongStereo()) {
        granule += OpusPacketSamples(packet);
        builder.Page({packet}, granule);
    }
    const OggBytes bytes = builder.Bytes();
    ASSERT_GT(bytes.size(), size_t{196608});
    const Opened opened = OpenBytes(bytes);
    ASSERT_EQ(S_OK, opened.hr);
    EXPECT_EQ(2, opened.pinCount);
    EXPECT_EQ((granule - 312) * kUnitsPerSecond / 48000, opened.duration);
    // The head chunks up to the end of the comment, then the last 131072 bytes.
    ASSERT_GE(opened.reads.size(), 3u);
    EXPECT_EQ(0, opened.reads[0].position);
    EXPECT_EQ(65536, opened.reads[1].position);
    const LONGLONG tail = static_cast<LONGLONG>(bytes.size()) - 131072;
    bool readTail = false;
    for (const TlReadRecord &read : opened.reads)
        readTail = readTail || read.position == tail;
    EXPECT_TRUE(readTail);
}

TEST(TessalineOpening, TheFirstAudioPageIsReadWholeBeforeTheJumpToTheTail)
{
    // The comment header fills its page (65024 bytes), which ends 183 bytes
    // before the end of the first chunk; the first audio page, which fixes
    // where the stream starts (ten minutes in), completes in the second.
    const std::vector<OggBytes> &packets = LongStereo();
    const OggBytes tags = MakeOpusTags("ogg_craft", {}, 65024 - 25);
    ASSERT_EQ(65024u, tags.size());
    const int64_t start = 10LL * 60 * 48000;
    OggStreamBuilder builder(12);
    builder.Page({Head()}, 0).Page({tags}, 0);
    int64_t granule = start;
    for (const OggBytes &packet : packets)
        builder.Page({packet}, granule += OpusPacketSamples(packet));
    const std::vector<OggPage> pages = ReadOggPages(builder.Bytes());
    ASSERT_LT(pages[2].offset, size_t(kChunk));
    ASSERT_GT(pages[2].offset + pages[2].size(), size_t(kChunk));
    const OggBytes bytes = builder.Bytes();
    ASSERT_GT(bytes.size(), size_t(2 * kChunk + kTail));

    const Opened opened = OpenBytes(bytes);
    ASSERT_EQ(S_OK, opened.hr);
    EXPECT_EQ((TotalSamples(packets) - 312) * kUnitsPerSecond / 48000, opened.duration);
    ASSERT_EQ(4u, opened.reads.size());
    EXPECT_EQ(0, opened.reads[0].position);
    EXPECT_EQ(kChunk, opened.reads[1].position);
    EXPECT_EQ(LONGLONG(bytes.size()) - kTail, opened.reads[2].position);
    EXPECT_EQ(LONGLONG(bytes.size()) - kTail + kChunk, opened.reads[3].position);
}

TEST(TessalineOpening, TheIdentificationPageAloneOpensWithDurationZero)
{
    // The same builder is used twice: its bytes are taken after the first page and again after the
    // comment page, so the second source extends the first.
    OggStreamBuilder builder(4);
    builder.Page({Head()}, 0);
    const Opened alone = OpenBytes(builder.Bytes());
    // Neither a comment header nor audio is required for opening. With no granule position above 0
    // the duration is simply 0.
    EXPECT_EQ(S_OK, alone.hr);
    EXPECT_EQ(2, alone.pinCount);
    EXPECT_EQ(0, alone.duration);

    builder.Page({MakeOpusTags()}, 0);
    const Opened headers = OpenBytes(builder.Bytes());
    EXPECT_EQ(S_OK, headers.hr);
    EXPECT_EQ(0, headers.duration);
}

TEST(TessalineOpening, TheLargestGranuleComesFromPagesThatCompleteAPacket)
{
    OggStreamBuilder builder = BuildOpusPages(Head(), Stereo());
    const int64_t last = TotalSamples(Stereo());
    // A page with a far larger granule position that only starts a packet.
    OggPageLayout unfinished;
    unfinished.granule = 99000000;
    unfinished.pieces.push_back({OggBytes(255, 1), false});
    builder.RawPage(unfinished);
    EXPECT_EQ((last - 312) * kUnitsPerSecond / 48000, OpenBytes(builder.Bytes()).duration);
}

TEST(TessalineOpening, AnEarlierLargerGranuleIsKeptOverALaterSmallerOne)
{
    OggStreamBuilder builder(11);
    builder.Page({Head()}, 0).Page({MakeOpusTags()}, 0);
    builder.Page({Stereo()[0]}, 96000).Page({Stereo()[1]}, 48000);
    // The stream starts at 96000 - 960; 96000 leaves 648 samples after the
    // pre-skip (48000 would leave none).
    EXPECT_EQ(648 * kUnitsPerSecond / 48000, OpenBytes(builder.Bytes()).duration);
}

// ---------------------------------------------------------------------------
// Refusals

struct RefusalCase {
    // Also becomes the test's name, so it must be unique and hold only letters and digits.
    const char *name;
    // A function and not the bytes themselves: the table is built at program start-up, while the
    // corpus and the encoder are needed only when the case runs.
    std::function<OggBytes()> make;
};

// The builder is a copy that already holds the header pages. firstPacket leaves out packets a case
// has placed on a header page; the granule count starts at 0 from there and does not include them.
OggBytes WithAudio(OggStreamBuilder builder, size_t firstPacket = 0)
{
    int64_t granule = 0;
    for (size_t i = firstPacket; i < Stereo().size(); ++i) {
        granule += OpusPacketSamples(Stereo()[i]);
        builder.Page({Stereo()[i]}, granule);
    }
    return builder.Bytes();
}

OggBytes HeadWithoutBos()
{
    OggStreamBuilder builder = BuildOpusPages(Head(), Stereo());
    std::vector<OggPageLayout> pages = builder.Pages();
    // Only the flag of the identification page changes; the page order, sequence numbers and
    // packets remain those of a good stream.
    pages[0].bos = false;
    return WritePages(pages);
}

// Everything after the given first packet is an ordinary stream, so a refusal can be put down to
// that packet.
OggBytes HeadOf(const OggBytes &head) { return BuildOpusStream(head, Stereo()); }

// Applies one change to the default header fields, so each case differs from the default header
// only in what its lambda sets.
OggBytes HeadFields(const std::function<void(OpusHeadFields &)> &change)
{
    OpusHeadFields fields;
    change(fields);
    return HeadOf(MakeOpusHead(fields));
}

const RefusalCase kRefusals[] = {
    {"EmptySource", [] { return OggBytes(); }},
    {"RandomBytes", [] { return PatternBytes(70000, 3); }},
    {"IdentificationSharesItsPageWithTheComment",
     [] {
         OggStreamBuilder builder(1);
         builder.Page({Head(), MakeOpusTags()}, 0);
         return WithAudio(builder);
     }},
    {"FirstPageAlsoHoldsTheFirstAudioPacket",
     [] {
         OggStreamBuilder builder(1);
         // The first audio packet is already on this page, hence the audio below continues from
         // packet 1.
         builder.Page({Head(), Stereo()[0]}, 960).Page({MakeOpusTags()}, 0);
         return WithAudio(builder, 1);
     }},
    {"IdentificationPageEndsInsideAPacket",
     [] {
         const OggBytes tags = MakeOpusTags("v", {}, 600);
         OggStreamBuilder builder(1);
         OggPageLayout first;
         first.granule = 0;
         // The unfinished piece must be a multiple of 255 bytes, since a shorter segment would end
         // the packet. The identification packet is complete here, but it is not alone on its
         // page.
         first.pieces = {{Head(), true}, {OggBytes(tags.begin(), tags.begin() + 255), false}};
         builder.RawPage(first);
         OggPageLayout second;
         second.granule = 0;
         // Marks the first piece as the rest of the packet begun on the page before. Without the
         // flag the two halves would not belong together.
         second.continued = true;
         second.pieces = {{OggBytes(tags.begin() + 255, tags.end()), true}};
         builder.RawPage(second);
         return WithAudio(builder);
     }},
    {"CommentSharesItsPageWithTheFirstAudioPacket",
     [] {
         OggStreamBuilder builder(1);
         builder.Page({Head()}, 0).Page({MakeOpusTags(), Stereo()[0]}, 960);
         return WithAudio(builder, 1);
     }},
    {"CommentPageEndsInsideAPacket",
     [] {
         // Twice 255 bytes, so that the split leaves a full segment on the comment page. The
         // content is filler and no real Opus packet.
         const OggBytes audio(510, 0x55);
         OggStreamBuilder builder(1);
         builder.Page({Head()}, 0);
         OggPageLayout comment;
         comment.granule = 0;
         comment.pieces = {{MakeOpusTags(), true}, {OggBytes(audio.begin(), audio.begin() + 255), false}};
         builder.RawPage(comment);
         OggPageLayout rest;
         rest.granule = 960;
         rest.continued = true;
         rest.pieces = {{OggBytes(audio.begin() + 255, audio.end()), true}};
         builder.RawPage(rest);
         return WithAudio(builder);
     }},
    {"APageMissingBetweenTheHeaders",
     [] {
         // Sequence numbers 0, 2, 3, ...: the comment page comes after a gap,
         // so its packet only comes out with the next page's and is not alone.
         std::vector<OggPageLayout> pages = BuildOpusPages(Head(), Stereo()).Pages();
         // Starts at 1 so that the identification page keeps number 0 and the only gap lies in
         // front of the comment page.
         for (size_t i = 1; i < pages.size(); ++i)
             ++pages[i].sequence;
         return WritePages(pages);
     }},
    {"FirstPacketWithoutBeginningOfStream", [] { return HeadWithoutBos(); }},
    {"FirstPacketShorterThan8Bytes",
     [] {
         // These seven bytes match the start of the magic, so only the length gives the packet
         // away.
         return HeadOf(OggBytes{'O', 'p', 'u', 's', 'H', 'e', 'a'});
     }},
    {"FirstPacketNotOpusHead",
     [] {
         OggBytes head = Head();
         head[7] = 'X';
         return HeadOf(head);
     }},
    {"AVorbisStream",
     [] {
         OggBytes head(30, 0);
         const char magic[] = "\x01vorbis";
         // Copies 7 bytes, without the string's terminating zero. The hex escape ends after 01,
         // because v is not a hex digit.
         std::memcpy(head.data(), magic, sizeof(magic) - 1);
         return HeadOf(head);
     }},
    {"HeaderVersion16", [] { return HeadFields([](OpusHeadFields &f) { f.version = 16; }); }},
    {"HeaderZeroChannels", [] { return HeadFields([](OpusHeadFields &f) { f.channels = 0; }); }},
    {"FamilyZeroWithThreeChannels", [] { return HeadFields([](OpusHeadFields &f) { f.channels = 3; }); }},
    {"Version1WithTrailingData", [] { return HeadFields([](OpusHeadFields &f) { f.trailing = {0}; }); }},
    {"FamilyOneMappingCutShort",
     [] {
         return HeadFields([](OpusHeadFields &f) {
             f.mappingFamily = 1;
             f.streams = 1;
             f.coupled = 1;
             // Family 1 carries one mapping entry per channel, and this table is too short for the
             // header's channel count.
             f.mapping = {0};
         });
     }},
    {"DecoderRefusesAMappingEntryEqualToStreamsPlusCoupled",
     [] {
         return HeadFields([](OpusHeadFields &f) {
             f.mappingFamily = 1;
             f.streams = 1;
             f.coupled = 1;
             // One stream, coupled, decodes to 1 + 1 = 2 channels, numbered 0 and 1. Entry 2 is
             // the first number out of range, in a table that is otherwise complete.
             f.mapping = {0, 2};
         });
     }},
    {"HeaderRate44100", [] { return HeadOf(Head(2, 44100)); }},
    {"TwoMultiplexedStreams",
     [] {
         // Different serial numbers make these two logical streams; their pages alternate, so the
         // second one shows up near the start.
         const std::vector<OggBytes> a = BuildOpusPages(Head(), Stereo(), {.serial = 1}).PageBytes();
         const std::vector<OggBytes> b = BuildOpusPages(Head(), Stereo(), {.serial = 2}).PageBytes();
         return InterleavePages({a, b});
     }},
    {"ChainedStreams",
     [] {
         return Concat(BuildOpusStream(Head(), Stereo(), {.serial = 1}),
                       BuildOpusStream(Head(), Stereo(), {.serial = 2}));
     }},
    {"ALongChainedFileWithTheSecondStreamInTheTail",
     [] {
         // The second stream is smaller than the tail, so its first page lies in the last 131072
         // bytes. The refusal can therefore come after the jump, when the headers of the first
         // stream have already been accepted.
         return Concat(BuildOpusStream(Head(), LongStereo(), {.serial = 1}),
                       BuildOpusStream(Head(), Stereo(), {.serial = 2}));
     }},
};

class TessalineRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TessalineRefusal, FailsWithEFailAndBuildsNoOutputPin)
{
    const Opened opened = OpenBytes(GetParam().make());
    EXPECT_EQ(E_FAIL, opened.hr);
    // Only the input pin is left: a refusal must not leave an output pin behind.
    EXPECT_EQ(1, opened.pinCount);
}

INSTANTIATE_TEST_SUITE_P(Streams, TessalineRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

TEST(TessalineOpening, ASecondStreamIsRefusedAsSoonAsItsFirstPageIsRead)
{
    const std::vector<OggBytes> a = BuildOpusPages(Head(), LongStereo(), {.serial = 1}).PageBytes();
    const std::vector<OggBytes> b = BuildOpusPages(Head(), LongStereo(), {.serial = 2}).PageBytes();
    const OggBytes bytes = InterleavePages({a, b});
    // Large enough that a scan which carried on would need more reads, so the single read below is
    // a real sign of stopping early.
    ASSERT_GT(bytes.size(), 3u * kChunk);
    const Opened opened = OpenBytes(bytes);
    EXPECT_EQ(E_FAIL, opened.hr);
    // The first chunk holds the second stream's first page: nothing more is read.
    EXPECT_EQ(1u, opened.reads.size());
}

TEST(TessalineOpening, ANullReaderGivesEPointer)
{
    TessalineInstance tessaline = NewTessaline();
    ASSERT_NE(nullptr, tessaline.object);
    // BuildOutputs is called directly here, without a source filter or a connection, since no pin
    // would pass it a null reader.
    EXPECT_EQ(E_POINTER, tessaline.object->BuildOutputs(nullptr));
    EXPECT_EQ(1, tessaline.object->GetPinCount());
}

TEST(TessalineOpening, ALengthFailureGivesEFail)
{
    const Opened opened = OpenBytes(BuildOpusStream(Head(), Stereo()),
                                    [](ByteSource &source) { source.faults->SetLengthFailure(E_UNEXPECTED); });
    // The reader's own code, E_UNEXPECTED, is not passed on; the caller sees E_FAIL. The length is
    // needed before anything else, so not one read has been made.
    EXPECT_EQ(E_FAIL, opened.hr);
    EXPECT_EQ(1, opened.pinCount);
    EXPECT_TRUE(opened.reads.empty());
}

TEST(TessalineOpening, AReadFailureInTheHeadOrTheTailGivesEFail)
{
    const OggBytes bytes = StreamOfExactSize(300000, nullptr);
    // One offset for each of the three reads: 0 lies in the head chunk, 200000 in the tail chunk
    // from 168928, and 299999 is the last byte of the chunk from 234464.
    for (LONGLONG offset : {LONGLONG(0), LONGLONG(200000), LONGLONG(299999)}) {
        for (HRESULT failure : {E_FAIL, E_ABORT, HRESULT(0x80070026)}) {
            const Opened opened =
                OpenBytes(bytes, [&](ByteSource &source) { source.faults->SetFailReadAt(offset, failure); });
            // Whatever code the read fails with, the opening reports E_FAIL.
            EXPECT_EQ(E_FAIL, opened.hr) << offset << " " << failure;
            EXPECT_EQ(1, opened.pinCount);
        }
    }
}

// A reader that answers every successful read of the reader it wraps with
// another success code.
class SuccessCodeReader final : public ForwardingReader {
public:
    SuccessCodeReader(IAsyncReader *inner, HRESULT success) : ForwardingReader(inner), m_hrSuccess(success) {}

    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override
    {
        // The wrapped reader runs first and fills the buffer, so only the return code differs from
        // a normal read. Failures pass through unchanged.
        const HRESULT hr = m_pInner->SyncRead(position, length, buffer);
        return SUCCEEDED(hr) ? m_hrSuccess : hr;
    }
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override
    {
        // Length is covered as well, because the opening depends on it just as much as on the
        // reads.
        const HRESULT hr = m_pInner->Length(total, available);
        return SUCCEEDED(hr) ? m_hrSuccess : hr;
    }

private:
    HRESULT m_hrSuccess;
};

TEST(TessalineOpening, SuccessCodesOtherThanSOkCountAsSuccess)
{
    const OggBytes bytes = StreamOfExactSize(300000, nullptr);
    const Opened plain = OpenBytes(bytes);
    ASSERT_EQ(S_OK, plain.hr);
    // Both values have the sign bit clear and so count as success, but neither equals S_OK. A
    // check written as a comparison with S_OK would refuse these sources.
    for (HRESULT success : {S_FALSE, HRESULT(0x00040001)}) {
        TessalineInstance tessaline = NewTessaline();
        ByteSource source = NewByteSource(bytes);
        SuccessCodeReader reader(source.reader, success);
        // The result is plain S_OK; the reader's unusual code is not handed on to the caller.
        EXPECT_EQ(S_OK, tessaline.object->BuildOutputs(&reader)) << success;
        EXPECT_EQ(2, tessaline.object->GetPinCount());
        EXPECT_EQ(plain.duration, FilterDuration(tessaline.filter));
    }
}

// ---------------------------------------------------------------------------
// Quiet opening

TEST(TessalineOpening, LogsNothingOfItsOwn)
{
    const OggBytes good = BuildOpusStream(Head(), Stereo());
    const OggBytes bad = BuildOpusStream(Head(2, 44100), Stereo());
    // All three filters and both sources are created before the log is first cleared, so nothing
    // their construction logs can mix with the lines under test.
    TessalineInstance first = NewTessaline();
    TessalineInstance second = NewTessaline();
    TessalineInstance third = NewTessaline();
    ByteSource goodSource = NewByteSource(good);
    ByteSource badSource = NewByteSource(bad);
    LogCapture &log = LogCapture::Instance();
    ASSERT_TRUE(log.IsInstalled());

    // What the output pin's own construction logs, to tell it apart.
    log.Clear();
    {
        HRESULT hr = S_OK;
        std::vector<CMediaType> types(1);
        // Built with the same name as the pin of an opened stream, on a filter that takes no other
        // part in the test. Its lines become the reference for the last check.
        CBaseSplitterOutputPin pin(types, L"Output", third.object, third.object, &hr, 0);
    }
    const std::vector<std::wstring> pinLines = log.Texts();
    // Also proves that the capture works: without a line known to arrive, the empty log expected
    // next would mean nothing.
    ASSERT_EQ(1u, log.Count(L"InitBuffer"));

    log.Clear();
    // The result is stored and checked after the log has been compared, so nothing comes between
    // the call and the reading of its lines.
    const HRESULT refused = second.object->BuildOutputs(badSource.reader);
    EXPECT_EQ(std::vector<std::wstring>(), log.Texts());
    EXPECT_EQ(E_FAIL, refused);

    // The one pin an opened stereo stream gets logs what any pin logs, and
    // nothing else is logged.
    log.Clear();
    const HRESULT opened = first.object->BuildOutputs(goodSource.reader);
    // Compares the complete list in order, so an additional, missing or moved line fails.
    EXPECT_EQ(pinLines, log.Texts());
    EXPECT_EQ(1u, log.Count(L"InitBuffer"));
    EXPECT_EQ(S_OK, opened);
}

}  // namespace
