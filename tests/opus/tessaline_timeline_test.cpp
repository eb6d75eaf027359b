// Where CTessaline's decoding loop puts each packet in time, on small streams
// whose page layout each case states: packets end at their own page's granule
// position and lie end to end before it, time 0 is the first sample after the
// stream's start and the pre-skip, the end-of-stream page is trimmed to its
// granule position, pages without one continue, a lost page leaves one jump,
// and times never go back. Every audio packet is 20 ms (960 samples).
#include <gtest/gtest.h>

#include <algorithm>

#include <map>

#include "opus/dither.h"
#include "tests/fixtures/opus_corpus.h"
#include "tests/opus/tessaline_harness.h"

namespace {

constexpr int64_t kPacket = 960;
constexpr int64_t kTenMinutes = 10LL * 60 * 48000;

// Packets of about 1000 bytes (400 kbit/s).
const std::vector<OggBytes> &Packets() { return CorpusAudio(2, 3.0, 20.0, 400).packets; }

// The longest of them, to spread over pages of whole 255-byte segments.
const OggBytes &LongestPacket()
{
    return *std::max_element(Packets().begin(), Packets().end(),
                             [](const OggBytes &a, const OggBytes &b) { return a.size() < b.size(); });
}

REFERENCE_TIME TimeOf(int64_t samples) { return samples * kUnitsPerSecond / 48000; }

// One audio page: `packets` whole packets (or one packet spread over
// `spread` pages, the earlier ones with granule position -1), its granule
// position, the end-of-stream flag, and whether it is left out of the bytes.
struct PageSpec {
    int packets = 1;
    int64_t granule = -1;
    bool eos = false;
    int spread = 1;
    bool lost = false;
};

// A delivered packet, in samples from time 0: [start, stop).
struct Span {
    int64_t start;
    int64_t stop;
};

// `count` packets of `each` samples end to end from `from`.
std::vector<Span> Run(int64_t from, int count, int64_t each = kPacket)
{
    std::vector<Span> spans;
    for (int i = 0; i < count; ++i)
        spans.push_back({from + i * each, from + (i + 1) * each});
    return spans;
}

std::vector<Span> Join(std::initializer_list<std::vector<Span>> parts)
{
    std::vector<Span> all;
    for (const std::vector<Span> &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The stream: the two header pages, then the audio pages, packets taken in order.
OggBytes BuildStream(uint16_t preSkip, const std::vector<PageSpec> &pages, std::vector<size_t> *lostPages = nullptr)
{
    OggStreamBuilder builder(0x71u);
    builder.Page({Head(2, 48000, preSkip)}, 0).Page({MakeOpusTags()}, 0);
    size_t next = 0;
    std::vector<size_t> lost;
    for (const PageSpec &page : pages) {
        if (page.spread > 1) {
            builder.SpreadPacket(LongestPacket(), page.spread, page.granule);
        } else {
            std::vector<OggBytes> packets;
            for (int i = 0; i < page.packets; ++i)
                packets.push_back(Packets().at(next++));
            builder.Page(packets, page.granule);
        }
        if (page.eos)
            builder.EndOfStream();
        if (page.lost)
            lost.push_back(builder.PageCount() - 1);
    }
    const std::vector<OggBytes> written = builder.PageBytes();
    OggBytes bytes;
    for (size_t i = 0; i < written.size(); ++i) {
        if (std::find(lost.begin(), lost.end(), i) == lost.end())
            bytes.insert(bytes.end(), written[i].begin(), written[i].end());
    }
    if (lostPages)
        *lostPages = lost;
    return bytes;
}

struct TimelineCase {
    const char *name;
    uint16_t preSkip;
    std::vector<PageSpec> pages;
    std::vector<Span> delivered;
    int64_t duration;  // samples
};

void PrintTo(const TimelineCase &c, std::ostream *out) { *out << c.name; }

const TimelineCase kTimelineCases[] = {
    {"OneSecondPages",
     312,
     {{50, 48000}, {50, 96000}, {50, 144000, true}},
     Join({{{0, 648}}, Run(648, 149)}),
     144000 - 312},
    {"TwentyMillisecondPages",
     312,
     {{1, 960}, {1, 1920}, {1, 2880}, {1, 3840}, {1, 4800, true}},
     Join({{{0, 648}}, Run(648, 4)}),
     4800 - 312},
    // The middle pages of the spread packet complete no packet; it ends on
    // the end-of-stream page, 500 samples after the previous granule position.
    {"APacketOverThreePagesEndsTheStreamTrimmed",
     0,
     {{2, 1920}, {1, 1920 + 500, true, 3}},
     {{0, 960}, {960, 1920}, {1920, 2420}},
     2420},
    {"TheLastPageTrimsInsideAPacket",
     0,
     {{1, 960}, {1, 1920}, {2, 1920 + 960 + 400, true}},
     {{0, 960}, {960, 1920}, {1920, 2880}, {2880, 3280}},
     3280},
    {"TheLastPageTrimsAWholePacketAway",
     0,
     {{1, 960}, {3, 960 + 960 + 300, true}},
     {{0, 960}, {960, 1920}, {1920, 2220}},
     2220},
    // opusenc's file of 2 ms: one packet, granule position 312 + 96.
    {"OnePacketFile", 312, {{1, 408, true}}, {{0, 96}}, 96},
    {"FirstPageAtTenMinutesWithSeveralPages",
     312,
     {{1, kTenMinutes + 960}, {1, kTenMinutes + 1920}, {1, kTenMinutes + 2880, true}},
     {{0, 648}, {648, 1608}, {1608, 2568}},
     2568},
    {"FirstPageAtTenMinutesAsASingleEndOfStreamPage",
     312,
     {{3, kTenMinutes + 2880, true}},
     {{0, 648}, {648, 1608}, {1608, 2568}},
     2568},
    // One jump over the lost page's audio, no overlap.
    {"ALostPage",
     0,
     {{1, 960}, {1, 1920, false, 1, true}, {1, 2880}, {1, 3840, true}},
     {{0, 960}, {1920, 2880}, {2880, 3840}},
     3840},
    // After the gap the last page's own packet is delivered, not held.
    {"ThePageBeforeTheLastLost",
     0,
     {{1, 960}, {1, 1920}, {1, 2880, false, 1, true}, {1, 3840, true}},
     {{0, 960}, {960, 1920}, {2880, 3840}},
     3840},
    // 1000 places the first page's two packets from -920: what lies before
    // the pre-skip's end (312) is dropped, the first packet whole.
    {"AFirstGranulePositionTooSmall",
     312,
     {{2, 1000}, {1, 1960}, {1, 2920, true}},
     {{0, 688}, {688, 1648}, {1648, 2608}},
     2608},
    {"APreSkipOfFourWholePackets",
     3840,
     {{1, 960}, {1, 1920}, {1, 2880}, {1, 3840}, {1, 4800}, {1, 5760}, {1, 6720}, {1, 7680, true}},
     Run(0, 4),
     7680 - 3840},
    {"EveryGranulePositionMinusOne", 0, {{2, -1}, {1, -1}, {2, -1, true}}, Run(0, 5), 0},
    // The third page's granule position would place its packet before the
    // end of the second's (damage): it starts at that end instead.
    {"AGranulePositionThatGoesBack",
     0,
     {{1, 960}, {1, 1920}, {1, 1500}, {1, 3840, true}},
     {{0, 960}, {960, 1920}, {1920, 2880}, {2880, 3840}},
     3840},
};

class TessalineTimeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(TessalineTimeline, EachPacketCarriesTheTimeOfItsOwnAudio)
{
    const TimelineCase &c = GetParam();
    for (const OggBytes &packet : Packets())
        ASSERT_EQ(kPacket, OpusPacketSamples(packet));
    ASSERT_GT(LongestPacket().size(), 3u * 255u);
    std::vector<size_t> lost;
    const OggBytes bytes = BuildStream(c.preSkip, c.pages, &lost);

    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(bytes));
    EXPECT_EQ(TimeOf(c.duration), FilterDuration(graph.tessaline.filter));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    const std::vector<TlSinkEvent> samples = graph.Samples();

    ASSERT_EQ(c.delivered.size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TimeOf(c.delivered[i].start), samples[i].start);
        EXPECT_EQ(TimeOf(c.delivered[i].stop), samples[i].stop);
        EXPECT_EQ(size_t(c.delivered[i].stop - c.delivered[i].start) * 4, samples[i].bytes.size());
        // After the first, only the packet after a lost page is a
        // discontinuity. (The first takes the run's mark unless a packet
        // the pre-skip emptied took it.)
        if (i > 0) {
            const bool jump = samples[i].start != samples[i - 1].stop;
            EXPECT_EQ(jump && !lost.empty(), samples[i].discontinuity);
            EXPECT_GE(samples[i].start, samples[i - 1].stop);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TessalineTimeline, ::testing::ValuesIn(kTimelineCases),
                         [](const ::testing::TestParamInfo<TimelineCase> &info) {
                             return std::string(info.param.name);
                         });

// Pre-skip 3840 (four whole packets), one packet to a page: a seek whose byte
// lands inside the first audio page plays from the second, drops the rest of
// the pre-skip (three packets) and starts at time 0 as from the start.
TEST(TessalineTimelineSeek, ASeekOntoTheSecondPageDropsTheRestOfThePreSkip)
{
    std::vector<PageSpec> pages;
    for (int i = 0; i < 12; ++i)
        pages.push_back({1, kPacket * (i + 1), i == 11});
    const OggBytes bytes = BuildStream(3840, pages);
    const std::vector<OggPage> layout = ReadOggPages(bytes);
    ASSERT_GT(layout.size(), 4u);
    const size_t inside = layout[2].offset + layout[2].size() / 2;

    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(bytes));
    const REFERENCE_TIME duration = FilterDuration(graph.tessaline.filter);
    ASSERT_EQ(TimeOf(12 * kPacket - 3840), duration);
    // The smallest time whose proportional byte is at or after `inside`.
    const REFERENCE_TIME start =
        (REFERENCE_TIME(inside) * duration + REFERENCE_TIME(bytes.size()) - 1) / REFERENCE_TIME(bytes.size());
    ASSERT_LT(REFERENCE_TIME(bytes.size()) * start / duration, REFERENCE_TIME(layout[3].offset));
    ASSERT_EQ(S_OK, graph.Seek(start));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    const std::vector<TlSinkEvent> samples = graph.Samples();
    ASSERT_EQ(8u, samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(TimeOf(int64_t(i) * kPacket) - start, samples[i].start) << i;
        EXPECT_EQ(3840u, samples[i].bytes.size()) << i;
    }
}

// A 6.5 s opusenc file (pages of about a second, many packets each) with
// audio pages left out. Every packet lying wholly on pages present is
// delivered at the time it has in the whole file, with one jump over the
// missing audio; the duration still comes from the last page.
struct Played {
    std::vector<TlSinkEvent> samples;
    REFERENCE_TIME duration = -1;
};

Played PlayBytes(const OggBytes &bytes)
{
    Played played;
    TessalineGraph graph;
    EXPECT_EQ(S_OK, graph.Build(bytes));
    played.duration = FilterDuration(graph.tessaline.filter);
    EXPECT_EQ(S_OK, graph.PlayToEnd());
    played.samples = graph.Samples();
    return played;
}

OggBytes WithoutPages(const std::vector<OggPage> &pages, const std::vector<size_t> &left)
{
    std::vector<OggPage> kept;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (std::find(left.begin(), left.end(), i) == left.end())
            kept.push_back(pages[i]);
    }
    return JoinOggPages(kept);
}

TEST(TessalineMissingPages, PacketsOnThePagesPresentKeepTheirTimesAndTheLastPageIsDelivered)
{
    OpusCorpusRecipe recipe;
    recipe.seconds = 6.5;
    const OggBytes file = ReadFileBytes(OpusCorpusFile(recipe));
    const std::vector<OggPage> pages = ReadOggPages(file);
    ASSERT_GE(pages.size(), 8u);
    const size_t last = pages.size() - 1;
    for (size_t i = 2; i < pages.size(); ++i) {
        ASSERT_GT(pages[i].packetsEnded, 10) << i;  // the last one about half a second
        ASSERT_FALSE(pages[i].continued) << i;
    }
    const int preSkip = ReadHeadValues(ReadOggPackets(OpusCorpusFile(recipe)).front().data).preSkip;

    const Played whole = PlayBytes(file);
    ASSERT_EQ(TimeOf(pages[last].granule - preSkip), whole.duration);
    ASSERT_EQ(whole.duration, whole.samples.back().stop);
    std::map<REFERENCE_TIME, const TlSinkEvent *> byStart;
    for (const TlSinkEvent &sample : whole.samples)
        byStart[sample.start] = &sample;

    // Two pages in the middle.
    {
        SCOPED_TRACE("pages 3 and 4 missing");
        const std::vector<size_t> left = {3, 4};
        const Played played = PlayBytes(WithoutPages(pages, left));
        EXPECT_EQ(whole.duration, played.duration);
        size_t expected = 0;
        for (size_t i = 2; i < pages.size(); ++i)
            expected += std::find(left.begin(), left.end(), i) == left.end() ? size_t(pages[i].packetsEnded) : 0;
        ASSERT_EQ(expected, played.samples.size());
        int jumps = 0;
        for (size_t i = 0; i < played.samples.size(); ++i) {
            const TlSinkEvent &sample = played.samples[i];
            const auto found = byStart.find(sample.start);
            ASSERT_NE(byStart.end(), found) << "sample " << i << " at " << sample.start;
            EXPECT_EQ(found->second->stop, sample.stop) << i;
            EXPECT_EQ(found->second->actualLength, sample.actualLength) << i;
            if (i > 0 && sample.start != played.samples[i - 1].stop) {
                ++jumps;
                EXPECT_EQ(TimeOf(pages[4].granule - preSkip), sample.start);
                EXPECT_TRUE(sample.discontinuity);
            }
        }
        EXPECT_EQ(1, jumps);
    }
    // And the page before the last: the last page's packets come after a
    // gap, so it is not trimmed; they lie end to end before its granule
    // position, each within one packet of where its audio lies.
    {
        SCOPED_TRACE("pages 3, 4 and the one before the last missing");
        const std::vector<size_t> left = {3, 4, last - 1};
        const Played played = PlayBytes(WithoutPages(pages, left));
        EXPECT_EQ(whole.duration, played.duration);
        const size_t onLast = size_t(pages[last].packetsEnded);
        ASSERT_GE(played.samples.size(), onLast);
        EXPECT_EQ(whole.duration, played.samples.back().stop);
        const size_t firstOfLast = played.samples.size() - onLast;
        EXPECT_TRUE(played.samples[firstOfLast].discontinuity);
        for (size_t k = 0; k < onLast; ++k) {
            const TlSinkEvent &sample = played.samples[firstOfLast + k];
            const TlSinkEvent &own = whole.samples[whole.samples.size() - onLast + k];
            EXPECT_LE(std::abs(sample.start - own.start), TimeOf(kPacket)) << k;
            if (k > 0) {
                EXPECT_EQ(played.samples[firstOfLast + k - 1].stop, sample.start) << k;
            }
        }
    }
}

}  // namespace
