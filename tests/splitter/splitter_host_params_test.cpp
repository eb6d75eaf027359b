// ICorvaneParam on the splitter filter: the host parameters 101 to 131, the
// echo of 115 in 116, the memory seek request (128) and the abort callback
// ids of a build's pointer size.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fixtures/log_capture.h"
#include "tests/splitter/probe_splitter.h"

namespace {

// Calls SetParam and GetParam on a probe splitter directly, with no graph, and checks the returned
// LONG, the values written to the caller's buffer and the filter's members behind them. Get reads
// into a buffer filled with a marker value, Snapshot gathers one such read per id of the range,
// and Same compares two snapshots to show that a call changed nothing else. The fixture's filter
// serves the single scenarios, while the tables that go through SetParam take a new filter for
// each row so that rows can't influence each other. The log capture is shared, so a test that
// counts lines depends on it being cleared beforehand.
constexpr LONG UNTOUCHED = 0x5A5A5A5A;
constexpr DWORD FIRST_ID = 101;
// Both bounds are inclusive, so the range spans 31 ids.
constexpr DWORD LAST_ID = 131;

// Picks the branch of the abort callback test: a pointer of 4 bytes fits the 32-bit LONG that
// SetParam takes, one of 8 bytes doesn't.
constexpr bool ADDRESSES_FIT_32 = sizeof(void *) == 4;

// A GetParam answer: the result and the (up to) two values in the buffer.
struct Answer {
    // 1 or 0 in these tests, not an HRESULT, so S_OK and SUCCEEDED must not be used on it.
    LONG result;
    LONG first;
    LONG second;
};

// Filling the buffer first tells a written value from one left alone. A parameter that really held
// 0x5A5A5A5A would look unwritten, so tests should not store that value.
Answer Get(ICorvaneParam *param, DWORD id)
{
    // Two slots are needed even for ids that write one value, because 129 writes two.
    LONG values[2] = {UNTOUCHED, UNTOUCHED};
    const LONG result = param->GetParam(id, values);
    return {result, values[0], values[1]};
}

// Every parameter the host can read, as GetParam answers it.
std::vector<Answer> Snapshot(ICorvaneParam *param)
{
    std::vector<Answer> all;
    // Reading has a side effect inside the filter: asking for 116 copies 115 into it. Two
    // snapshots still compare equal, since the answer for 116 comes from 115.
    for (DWORD id = FIRST_ID; id <= LAST_ID; ++id)
        all.push_back(Get(param, id));
    return all;
}

// Compares the results and both slots, so a parameter that starts or stops writing a slot counts
// as a change, not just one with a new value.
bool Same(const std::vector<Answer> &a, const std::vector<Answer> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].result != b[i].result || a[i].first != b[i].first || a[i].second != b[i].second)
            return false;
    }
    return true;
}

class HostParams : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Several tests expect zero log lines; without an installed capture such an expectation
        // could pass and prove nothing.
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        filter = NewProbeSplitter();
        ASSERT_TRUE(filter);
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_ICorvaneParam, param.ppv()));
        // Drops whatever creating the filter may have logged, so that counts start with the test's
        // own calls.
        LogCapture::Instance().Clear();
    }

    CComPtr<CProbeSplitter> filter;
    // A second reference to the object in filter. Members are destroyed in reverse order, so this
    // one is released first.
    CComPtr<ICorvaneParam> param;
};

// --- The table of a new filter ---------------------------------------------

struct InitialRow {
    DWORD id;
    LONG result;
    LONG first;
    LONG second;
};

// The value of every id on a new filter. Ids whose GetParam writes nothing
// (120-127, 128, 130) leave the buffer untouched; 129 writes two values.
const InitialRow kInitial[] = {
    {101, 1, 0, UNTOUCHED},
    {102, 1, 0, UNTOUCHED},
    {103, 1, 0, UNTOUCHED},
    {104, 1, 0, UNTOUCHED},
    {105, 1, 0, UNTOUCHED},
    {106, 1, 0, UNTOUCHED},
    {107, 1, 1000, UNTOUCHED},
    {108, 1, -1, UNTOUCHED},
    {109, 1, 0, UNTOUCHED},
    {110, 1, 0, UNTOUCHED},
    {111, 1, 0, UNTOUCHED},
    {112, 1, 0, UNTOUCHED},
    {113, 1, 0, UNTOUCHED},
    {114, 1, 2, UNTOUCHED},
    {115, 1, 0, UNTOUCHED},
    {116, 1, 0, UNTOUCHED},
    {117, 1, 0, UNTOUCHED},
    {118, 1, 0, UNTOUCHED},
    {119, 1, 0, UNTOUCHED},
    {120, 0, UNTOUCHED, UNTOUCHED},
    {121, 0, UNTOUCHED, UNTOUCHED},
    {122, 0, UNTOUCHED, UNTOUCHED},
    {123, 0, UNTOUCHED, UNTOUCHED},
    {124, 0, UNTOUCHED, UNTOUCHED},
    {125, 0, UNTOUCHED, UNTOUCHED},
    {126, 0, UNTOUCHED, UNTOUCHED},
    {127, 0, UNTOUCHED, UNTOUCHED},
    {128, 1, UNTOUCHED, UNTOUCHED},
    {129, 1, 0, 0},
    {130, 0, UNTOUCHED, UNTOUCHED},
    {131, 1, 0, UNTOUCHED},
};

TEST_F(HostParams, NewFilterAnswersTheTable)
{
    // Catches a missing or extra row: 131 - 101 + 1 = 31. It compares sizes alone and wouldn't
    // notice one id listed twice in place of another.
    ASSERT_EQ(LAST_ID - FIRST_ID + 1, sizeof(kInitial) / sizeof(kInitial[0]));
    for (const InitialRow &row : kInitial) {
        SCOPED_TRACE("id " + std::to_string(row.id));
        const Answer answer = Get(param, row.id);
        EXPECT_EQ(row.result, answer.result);
        EXPECT_EQ(row.first, answer.first);
        EXPECT_EQ(row.second, answer.second);
    }
}

TEST_F(HostParams, IdsOutsideTheRangeAreUnknownToBothMethods)
{
    const auto before = Snapshot(param);
    // 100 and 132 are the direct neighbours of the range; the last two ids would turn negative if
    // they were compared as signed numbers.
    for (DWORD id : {0u, 16u, 100u, 132u, 200u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("id " + std::to_string(id));
        const Answer answer = Get(param, id);
        EXPECT_EQ(0, answer.result);
        EXPECT_EQ(UNTOUCHED, answer.first);
        EXPECT_EQ(0, param->SetParam(id, 1));
    }
    EXPECT_TRUE(Same(before, Snapshot(param)));
}

TEST_F(HostParams, NullValuePointerGivesZeroForEveryId)
{
    // The sweep takes in known and unknown ids alike. 128 matters here: with a buffer it answers 1
    // although it writes nothing, yet a null pointer still has to give 0.
    for (DWORD id = 0; id <= 200; ++id)
        EXPECT_EQ(0, param->GetParam(id, nullptr)) << "id " << id;
}

// --- SetParam ---------------------------------------------------------------

struct SetRow {
    DWORD id;
    LONG value;
    // 1 doesn't mean that the value was kept: writing 55 to 104 returns 1, and 104 still reads 0.
    LONG result;
    // What GetParam(id) reports afterwards (its first value).
    LONG readBack;
};

// Stored values, ignored read-only ids, refused ids. 105 only raises its
// flag; 114 keeps values 0 to 4 only.
const SetRow kSet[] = {
    {101, 7, 1, 7},
    {102, -3, 1, -3},
    {103, 12, 1, 12},
    {104, 55, 1, 0},
    {105, 0, 1, 1},
    {105, 9, 1, 1},
    {106, INT_MIN, 1, INT_MIN},
    {107, 250, 1, 250},
    {108, 5000, 1, 5000},
    {109, 4, 1, 0},
    {110, 4, 1, 0},
    {111, 4, 1, 0},
    {112, 4, 1, 0},
    {113, 4, 1, 0},
    {114, 4, 1, 4},
    {114, 0, 1, 0},
    {114, 5, 1, 2},
    {114, -1, 1, 2},
    {114, INT_MIN, 1, 2},
    {115, 7, 1, 7},
    {116, 9, 1, 0},
    {118, 0x1234, 1, 0x1234},
    {119, -8, 1, -8},
    {131, 3000, 1, 3000},
    {131, -5, 1, -5},
};

TEST_F(HostParams, SetParamStoresIgnoresOrRefusesByTheTable)
{
    for (const SetRow &row : kSet) {
        SCOPED_TRACE("id " + std::to_string(row.id) + " value " + std::to_string(row.value));
        // Each row needs a known starting state. Writing 5 to 114 reads back 2, which is what a
        // new filter holds; on a shared filter the 0 stored by the row before could show through.
        CComPtr<CProbeSplitter> fresh = NewProbeSplitter();
        EXPECT_EQ(row.result, fresh->SetParam(row.id, row.value));
        const Answer answer = Get(fresh, row.id);
        // Holds for each row because the table has none of the ids 120 to 127 and 130, which
        // GetParam answers with 0.
        EXPECT_EQ(1, answer.result);
        EXPECT_EQ(row.readBack, answer.first);
    }
}

TEST_F(HostParams, IgnoredAndRefusedIdsChangeNothingElse)
{
    // Give every stored parameter a value first, so a stray write shows.
    for (DWORD id : {101u, 102u, 103u, 106u, 107u, 108u, 115u, 118u, 119u})
        ASSERT_EQ(1, param->SetParam(id, static_cast<LONG>(id) * 3));
    ASSERT_EQ(1, param->SetParam(131, 777));
    // The seeds are three times the id, from 303 for 101 to 357 for 119. They differ from each
    // other and from the 424242 written below, so a write that lands on the wrong id changes the
    // snapshot.
    const auto before = Snapshot(param);

    // 129 can be written without an error, but its value is the offset that a memory seek works
    // out, so the host's number must not reach it.
    for (DWORD id : {104u, 109u, 110u, 111u, 112u, 113u, 116u, 129u}) {
        SCOPED_TRACE("ignored id " + std::to_string(id));
        EXPECT_EQ(1, param->SetParam(id, 424242));
        EXPECT_TRUE(Same(before, Snapshot(param)));
    }
    for (DWORD id : {120u, 121u, 122u, 123u, 124u, 125u, 126u, 127u, 130u}) {
        SCOPED_TRACE("refused id " + std::to_string(id));
        EXPECT_EQ(0, param->SetParam(id, 424242));
        EXPECT_TRUE(Same(before, Snapshot(param)));
    }
}

TEST_F(HostParams, SettingAbortedRaisesTheFlagWhateverTheValueAndLogs)
{
    EXPECT_EQ(1, param->SetParam(105, 0));
    EXPECT_EQ(1, filter->m_bAborted.load());
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"Set m_bAborted"));
    // The flag is already up, yet the call is logged again: the count is cumulative and goes from
    // 1 to 2.
    EXPECT_EQ(1, param->SetParam(105, -7));
    EXPECT_EQ(1, filter->m_bAborted.load());
    EXPECT_EQ(2u, LogCapture::Instance().Count(L"Set m_bAborted"));
}

TEST_F(HostParams, Value116EchoesTheLastValueSetFor115WhenRead)
{
    ASSERT_EQ(1, param->SetParam(115, 7));
    // The copy is made by the read, not by the write.
    EXPECT_EQ(0, filter->m_nHostValue116.load());
    // This read performs the copy, so the check of the member has to come after it.
    EXPECT_EQ(7, Get(param, 116).first);
    EXPECT_EQ(7, filter->m_nHostValue116.load());

    ASSERT_EQ(1, param->SetParam(115, -2));
    // The 99 is accepted but doesn't last: the next read takes -2 from 115 again.
    EXPECT_EQ(1, param->SetParam(116, 99));
    EXPECT_EQ(-2, Get(param, 116).first);
}

TEST_F(HostParams, UpdateEchoValueCopies115Into116)
{
    ASSERT_EQ(1, param->SetParam(115, 31));
    // Makes the same copy as a read of 116, without going through GetParam.
    filter->UpdateEchoValue();
    EXPECT_EQ(31, filter->m_nHostValue116.load());
}

// --- Times in milliseconds ---------------------------------------------------

struct MsRow {
    // In units of 100 ns, 10000 to the millisecond.
    REFERENCE_TIME rt;
    LONG ms;
};

// Signed 64-bit division by 10000, truncating toward zero, then the low 32 bits.
const MsRow kMs[] = {
    {0, 0},
    {12345678, 1234},
    {9999, 0},
    {-9999, 0},
    {-15000, -1},
    {30000000, 3000},
    {50000000000000LL, 705032704},  // 5,000,000,000 ms: 5e9 - 2^32
    {-50000000000000LL, -705032704},
};

TEST_F(HostParams, StartAndStopAreReportedInMilliseconds)
{
    for (const MsRow &row : kMs) {
        SCOPED_TRACE("rt " + std::to_string(row.rt));
        // The members are written directly because SetParam ignores 113. Both get the same value,
        // since 113 reports the start and 131 the stop by the same conversion.
        filter->m_rtStart.store(row.rt);
        filter->m_rtStop.store(row.rt);
        // The negative rows separate truncation from flooring: -15000 gives -1, where flooring
        // would give -2.
        EXPECT_EQ(row.ms, Get(param, 113).first);
        EXPECT_EQ(row.ms, Get(param, 131).first);
    }
}

TEST_F(HostParams, StopSetsTheStopPositionAtOnceWithoutASeek)
{
    // A recognisable value that has to survive: the host's stop must not go through the members
    // used for seeking.
    filter->m_rtSeekStop.store(123);
    EXPECT_EQ(1, param->SetParam(131, 3000));
    EXPECT_EQ(30000000, filter->m_rtStop.load());
    EXPECT_EQ(3000, Get(param, 131).first);
    EXPECT_EQ(123, filter->m_rtSeekStop.load());
    EXPECT_EQ(0u, LogCapture::Instance().CountPrefix(L"CBaseSplitterFilter::SetPositionsInternal"));
    EXPECT_EQ(0u, LogCapture::Instance().CountPrefix(L"Seek Started"));

    // The product is formed in 64 bits.
    EXPECT_EQ(1, param->SetParam(131, INT_MIN));
    // -2147483648 times 10000 is -21474836480000, far outside 32 bits, so the cast has to come
    // before the multiplication here too.
    EXPECT_EQ(static_cast<REFERENCE_TIME>(INT_MIN) * 10000, filter->m_rtStop.load());
}

TEST_F(HostParams, MemorySeekOffsetIsReadAsLowThenHighHalf)
{
    filter->m_rtMemorySeekOffset.store(0x123456789ABCDEF0LL);
    Answer answer = Get(param, 129);
    EXPECT_EQ(1, answer.result);
    // The low half has its top bit set and arrives as a negative LONG; the cast gives the expected
    // number the same sign.
    EXPECT_EQ(static_cast<LONG>(0x9ABCDEF0u), answer.first);
    EXPECT_EQ(0x12345678, answer.second);

    filter->m_rtMemorySeekOffset.store(-2);
    answer = Get(param, 129);
    // -2 is 0xFFFFFFFFFFFFFFFE, so the low half reads -2 and the high half -1. Whoever joins the
    // halves must treat the low one as unsigned, or its sign would spill into the high one.
    EXPECT_EQ(-2, answer.first);
    EXPECT_EQ(-1, answer.second);
}

// --- The abort callback's ids -------------------------------------------------

TEST_F(HostParams, AbortCallbackAddressIsKeptOnlyWhereItFitsIn32Bits)
{
    const LONG address = 0x00401000;
    if (ADDRESSES_FIT_32) {
        EXPECT_EQ(1, param->SetParam(117, address));
        EXPECT_EQ(address, Get(param, 117).first);
        EXPECT_EQ(address, filter->m_pfnAbort.load());
    } else {
        // A 64-bit address cannot come through a 32-bit value: nothing is
        // stored that could later be called as code.
        EXPECT_EQ(0, param->SetParam(117, address));
        // The refusal concerns the write alone: the id can still be read and reports a null
        // address.
        const Answer answer = Get(param, 117);
        EXPECT_EQ(1, answer.result);
        EXPECT_EQ(0, answer.first);
        EXPECT_EQ(0, filter->m_pfnAbort.load());
    }
    // The context is a plain value on every build.
    EXPECT_EQ(1, param->SetParam(118, -77));
    EXPECT_EQ(-77, Get(param, 118).first);
    EXPECT_EQ(-77, filter->m_pAbortContext.load());
}

// --- Memory seek --------------------------------------------------------------

TEST_F(HostParams, MemorySeekReadsBackNothing)
{
    // A result of 1 is therefore no proof that the buffer was filled.
    const Answer answer = Get(param, 128);
    EXPECT_EQ(1, answer.result);
    EXPECT_EQ(UNTOUCHED, answer.first);
    EXPECT_EQ(UNTOUCHED, answer.second);
}

TEST_F(HostParams, AudioOnlyMemorySeekTakesThePositionItself)
{
    ASSERT_NE(nullptr, AddProbePin(filter, 0, MEDIATYPE_Audio));
    // Acts as the offset of an earlier request. The audio path lands exactly where it was asked
    // to, so it has to put this back to 0.
    filter->m_rtMemorySeekOffset.store(777);

    EXPECT_EQ(1, param->SetParam(128, 5000));
    EXPECT_EQ(50000000, filter->m_rtMemoryPosition.load());
    EXPECT_EQ(0, filter->m_rtMemorySeekOffset.load());
    EXPECT_EQ(1, filter->m_bMemorySeekPending.load());
    // The failure line and the video path's line both begin with this prefix, so zero rules out
    // both.
    EXPECT_EQ(0u, LogCapture::Instance().CountPrefix(L"V-Input:"));
    const Answer offset = Get(param, 129);
    EXPECT_EQ(0, offset.first);
    EXPECT_EQ(0, offset.second);
}

TEST_F(HostParams, MemorySeekWithoutAnyPinBehavesAsAudioOnly)
{
    // With no video queue to search, the position is taken as given: 1 ms is 10000 units.
    EXPECT_EQ(1, param->SetParam(128, 1));
    EXPECT_EQ(10000, filter->m_rtMemoryPosition.load());
    EXPECT_EQ(1, filter->m_bMemorySeekPending.load());
}

struct MemorySeekRow {
    // In 100 ns units like position, whereas valueMs is in milliseconds.
    REFERENCE_TIME segmentStart;
    LONG valueMs;
    LONG result;
    REFERENCE_TIME position;  // when accepted
};

// The position is relative to the segment start and must lie after it.
const MemorySeekRow kMemorySeek[] = {
    {0, 5000, 1, 50000000},
    {0, 0, 0, 0},
    {0, -1, 0, 0},
    {0, INT_MIN, 0, 0},
    {20000000, 2000, 0, 0},
    {20000000, 1999, 0, 0},
    {20000000, 2001, 1, 10000},
    {20000000, 2500, 1, 5000000},
    {-10000000, 0, 1, 10000000},
    {0, INT_MAX, 1, static_cast<REFERENCE_TIME>(INT_MAX) * 10000},
};

TEST_F(HostParams, MemorySeekPositionIsRelativeToTheSegmentStart)
{
    for (const MemorySeekRow &row : kMemorySeek) {
        SCOPED_TRACE("start " + std::to_string(row.segmentStart) + " value " + std::to_string(row.valueMs));
        CComPtr<CProbeSplitter> fresh = NewProbeSplitter();
        ASSERT_NE(nullptr, AddProbePin(fresh, 0, MEDIATYPE_Audio));
        // Has to be set before the request, which is measured from it. With a start of 20000000,
        // 2001 ms gives 20010000 - 20000000 = 10000 and is accepted, while 2000 ms gives 0 and is
        // refused. A start of -10000000 makes even 0 ms acceptable.
        fresh->m_rtStart.store(row.segmentStart);
        // Cleared for each row, because the failure line is expected exactly once per refused row.
        LogCapture::Instance().Clear();

        EXPECT_EQ(row.result, fresh->SetParam(128, row.valueMs));
        const size_t failures = LogCapture::Instance().Count(L"V-Input: nValue < m_rtStart, memory seek failed");
        if (row.result == 1) {
            EXPECT_EQ(row.position, fresh->m_rtMemoryPosition.load());
            EXPECT_EQ(1, fresh->m_bMemorySeekPending.load());
            EXPECT_EQ(0u, failures);
        } else {
            // A refused request leaves the position and the pending flag at the 0 of a new filter.
            EXPECT_EQ(0, fresh->m_rtMemoryPosition.load());
            EXPECT_EQ(0, fresh->m_bMemorySeekPending.load());
            EXPECT_EQ(1u, failures);
        }
    }
}

TEST_F(HostParams, FailedMemorySeekKeepsAnEarlierRequest)
{
    ASSERT_EQ(1, param->SetParam(128, 3000));
    // 0 ms doesn't lie after the segment start of 0, so this is refused, but the 3 s request still
    // waiting must not be dropped with it.
    EXPECT_EQ(0, param->SetParam(128, 0));
    EXPECT_EQ(30000000, filter->m_rtMemoryPosition.load());
    EXPECT_EQ(1, filter->m_bMemorySeekPending.load());
}

// A video queue: sync points at 0.5 s and 2 s, a non-key packet at 1.5 s,
// times relative to the segment start.
void QueueVideo(CProbePin *pin)
{
    // The flag is true for a sync point. The packet queued with false is there to be passed over.
    pin->Queue(TimedPacket(5000000, true));
    pin->Queue(TimedPacket(15000000, false));
    pin->Queue(TimedPacket(20000000, true));
}

TEST_F(HostParams, VideoMemorySeekLandsOnTheNextKeyFrame)
{
    // With both kinds of pin present the video queue decides, even though the audio pin was added
    // first.
    ASSERT_NE(nullptr, AddProbePin(filter, 0, MEDIATYPE_Audio));
    CProbePin *video = AddProbePin(filter, 1, MEDIATYPE_Video);
    ASSERT_NE(nullptr, video);
    QueueVideo(video);
    LogCapture::Instance().Clear();

    // 1000 ms is 10000000. The sync point at 0.5 s is too early and the packet at 1.5 s isn't one,
    // so the search lands on 20000000.
    EXPECT_EQ(1, param->SetParam(128, 1000));
    EXPECT_EQ(20000000, filter->m_rtMemoryPosition.load());
    // How far the landing point lies beyond the requested one: 20000000 - 10000000.
    EXPECT_EQ(10000000, filter->m_rtMemorySeekOffset.load());
    EXPECT_EQ(1, filter->m_bMemorySeekPending.load());
    EXPECT_TRUE(LogCapture::Instance().Contains(
        L"V-Input: Do memory seek, Have = 1, nValue = 1000, rtPosition = 10000000, m_rtMemoryPosition = 20000000, "
        L"m_rtStart = 0"));
    const Answer offset = Get(param, 129);
    EXPECT_EQ(10000000, offset.first);
    EXPECT_EQ(0, offset.second);
    // The queue is only looked at here; the trimming comes with the next seek.
    EXPECT_EQ(3, video->QueueCount());
}

TEST_F(HostParams, VideoMemorySeekWithoutALaterKeyFrameIsRefused)
{
    CProbePin *video = AddProbePin(filter, 1, MEDIATYPE_Video);
    ASSERT_NE(nullptr, video);
    QueueVideo(video);
    // Recognisable values show that a refused request writes neither member. The log line below
    // reports the 42 as well.
    filter->m_rtMemoryPosition.store(42);
    filter->m_rtMemorySeekOffset.store(43);
    LogCapture::Instance().Clear();

    // 2 s itself is not after 2 s.
    EXPECT_EQ(0, param->SetParam(128, 2000));
    EXPECT_EQ(42, filter->m_rtMemoryPosition.load());
    EXPECT_EQ(43, filter->m_rtMemorySeekOffset.load());
    EXPECT_EQ(0, filter->m_bMemorySeekPending.load());
    EXPECT_TRUE(LogCapture::Instance().Contains(
        L"V-Input: Do memory seek, Have = 0, nValue = 2000, rtPosition = 20000000, m_rtMemoryPosition = 42, "
        L"m_rtStart = 0"));
}

TEST_F(HostParams, VideoMemorySeekCountsFromTheSegmentStart)
{
    CProbePin *video = AddProbePin(filter, 1, MEDIATYPE_Video);
    ASSERT_NE(nullptr, video);
    QueueVideo(video);
    filter->m_rtStart.store(100000000);
    LogCapture::Instance().Clear();

    // 10.5 s host time is 0.5 s into the segment: the next key frame is at 2 s.
    EXPECT_EQ(1, param->SetParam(128, 10500));
    // The sync point at 0.5 s equals the requested position and is passed over, because the key
    // frame has to be strictly later. The result stays relative to the segment, without the 10 s
    // start added.
    EXPECT_EQ(20000000, filter->m_rtMemoryPosition.load());
    EXPECT_EQ(15000000, filter->m_rtMemorySeekOffset.load());
    EXPECT_TRUE(LogCapture::Instance().Contains(
        L"V-Input: Do memory seek, Have = 1, nValue = 10500, rtPosition = 5000000, m_rtMemoryPosition = 20000000, "
        L"m_rtStart = 100000000"));
}

TEST_F(HostParams, VideoMemorySeekAsksOnlyTheFirstVideoPin)
{
    CProbePin *first = AddProbePin(filter, 1, MEDIATYPE_Video);
    CProbePin *second = AddProbePin(filter, 2, MEDIATYPE_Video);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    // This pin's one sync point lies before the requested 1 s, while the second pin has a suitable
    // one at 2 s. The refusal shows that the search doesn't move on to the second pin.
    first->Queue(TimedPacket(5000000, true));
    QueueVideo(second);

    EXPECT_EQ(0, param->SetParam(128, 1000));
    EXPECT_EQ(0, filter->m_bMemorySeekPending.load());
}

TEST_F(HostParams, ValuesSurviveAStopOfAFilterThatNeverRan)
{
    // 3, 20 and 9000 differ from a new filter's 0, 1000 and -1, so a reset by Stop would show in
    // the snapshot.
    ASSERT_EQ(1, param->SetParam(101, 3));
    ASSERT_EQ(1, param->SetParam(107, 20));
    ASSERT_EQ(1, param->SetParam(108, 9000));
    const auto before = Snapshot(param);
    CComPtr<IBaseFilter> base;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IBaseFilter, base.ppv()));
    EXPECT_EQ(S_OK, base->Stop());
    EXPECT_TRUE(Same(before, Snapshot(param)));
}

}  // namespace
