// Seeking on the splitter filter: IMediaSeeking on the filter and on an
// output pin, the seek operation with its merge by caller, flush and worker
// command, and the small position faces IAMOpenProgress, IKeyFrameInfo and
// ITimePosition. A stand-in worker (probe_splitter.h) records each command
// with the seek positions and flush state it sees.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/event_sequence.h"
#include "tests/fixtures/log_capture.h"
#include "tests/splitter/probe_splitter.h"

namespace {

// REFERENCE_TIME counts units of 100 ns, so ten million of them make one second and 7 * SECOND is
// stored and logged as 70000000.
constexpr REFERENCE_TIME SECOND = 10000000;
// The sum 0x01 + 0x02 + 0x04 + 0x10 + 0x20. The gap at 0x08 is AM_SEEKING_CanGetCurrentPos, which
// agrees with GetCurrentPosition answering E_NOTIMPL.
constexpr DWORD ALL_CAPABILITIES = 0x37;
// Picks the branch that the abort callback test expects: the host hands its callback over in a
// 32-bit LONG, which can hold a whole address only where pointers are four bytes.
constexpr bool ADDRESSES_FIT_32 = sizeof(void *) == 4;

// A caller identity as the log shows it: eight hex digits of the low 32 bits.
std::wstring Hex(const void *p)
{
    wchar_t text[9];
    // The upper half of a 64-bit address is dropped here, so 0x00007FF612345678 becomes "12345678"
    // and two objects can end up with the same text.
    const uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    const wchar_t *digits = L"0123456789abcdef";
    // The highest nibble comes first: i = 0 shifts by 28 and i = 7 by 0. Leading zeros are kept,
    // so the text has the same width for every address.
    for (int i = 0; i < 8; ++i)
        text[i] = digits[(v >> (28 - 4 * i)) & 0xF];
    text[8] = 0;
    return text;
}

// Expected on entry to each request, before the filter decides whether to skip, merge or seek.
// Comparing it with the filter's or a pin's identity shows which face the request came through.
std::wstring Called(const void *caller)
{
    return L"CBaseSplitterFilter::SetPositionsInternal called, caller=" + Hex(caller);
}
// Expected once the new positions have been worked out. A skipped request must not log it.
std::wstring Computed(const void *caller)
{
    return L"CBaseSplitterFilter::SetPositionsInternal, caller=" + Hex(caller);
}
// Expected as the second and last line of a request in which nothing is positioned.
std::wstring Skipped(const void *caller)
{
    return L"CBaseSplitterFilter::SetPositionsInternal skip, caller=" + Hex(caller);
}
// The logged text is the merge condition itself: same start, same stop, and a caller not yet in
// the list. Tests look for this exact wording, so a reworded message in the filter needs the same
// change here.
const std::wstring kMerged = L"m_rtLastStart == rtCurrent && m_rtLastStop == rtStop && !m_LastSeekers.Find(id)";
// Stands between "Seek Started" and "Seek Ended" when no worker is running, and must be absent
// when one is.
const std::wstring kNoThread = L"CBaseSplitterFilter::SetPositionsInternal, thread not exists.";
const std::wstring kResetBuffer = L"TrueBuffer: Reset buffer count by new seek request.";
// The time is printed in raw units without scaling, so a seek to 10 s reads "Seek Started
// 100000000".
std::wstring Started(REFERENCE_TIME rt) { return L"Seek Started " + std::to_wstring(rt); }
std::wstring Ended(REFERENCE_TIME rt) { return L"Seek Ended " + std::to_wstring(rt); }

// Gives each test a new splitter with no worker running. Until a test calls StartWorker, a seek
// only records positions; with a worker it also flushes the pins and sends a command.
class SeekingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        filter = NewProbeSplitter();
        ASSERT_TRUE(filter);
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IMediaSeeking, seeking.ppv()));
        // Cleared last, so that lines logged while the filter was built and queried do not count.
        // Tests that compare the whole log, or expect it empty, depend on this.
        LogCapture::Instance().Clear();
    }
    void TearDown() override
    {
        seeking = nullptr;
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the filter may be null
        // here.
        if (filter)
            filter->StopWorker();
    }

    // The filter's own identity, as its IMediaSeeking face names it.
    void *FilterId() { return static_cast<CBaseSplitterFilter *>(filter.Get()); }
    // The cast to the base matters because a void pointer loses its type: with several base
    // classes the address of the base part can differ from that of the whole object, and the
    // filter compares plain addresses.
    static void *PinId(CProbePin *pin) { return static_cast<CBaseSplitterOutputPin *>(pin); }

    // Moves only the current position. The null stop with NoPositioning keeps the filter's present
    // stop, so repeated calls with one target ask for identical positions, which is what the merge
    // tests need.
    HRESULT SeekAbsolute(void *caller, REFERENCE_TIME current)
    {
        // The call takes a pointer, so the value needs a variable of its own.
        LONGLONG c = current;
        return filter->SetPositionsInternal(caller, &c, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning);
    }

    CComPtr<CProbeSplitter> filter;
    CComPtr<IMediaSeeking> seeking;
};

// --- IMediaSeeking on the filter ---------------------------------------------

TEST_F(SeekingTest, CapabilitiesAreAbsoluteForwardsBackwardsStopAndDuration)
{
    DWORD caps = 0;
    EXPECT_EQ(S_OK, seeking->GetCapabilities(&caps));
    EXPECT_EQ(ALL_CAPABILITIES, caps);
    EXPECT_EQ(DWORD(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                    AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration),
              caps);
    EXPECT_EQ(E_POINTER, seeking->GetCapabilities(nullptr));
}

// One capability request with the answer and the bits that should be left in it afterwards.
struct CheckRow {
    DWORD request;
    HRESULT result;
    DWORD narrowed;  // the request as it comes back
};

// Together with ALL_CAPABILITIES this covers the named capability flags; asking for these alone
// must leave nothing.
constexpr DWORD kNotHeld =
    AM_SEEKING_CanPlayBackwards | AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanDoSegments | AM_SEEKING_Source;

// Three outcomes: every requested bit held gives S_OK, some held gives S_FALSE, none held gives
// E_FAIL and zero. For example, CanGetCurrentPos | CanGetStopPos is 0x18; masked with 0x37 it
// leaves 0x10, so the answer is S_FALSE. An empty request counts as none held.
const CheckRow kCheck[] = {
    {0, E_FAIL, 0},
    {ALL_CAPABILITIES, S_OK, ALL_CAPABILITIES},
    {AM_SEEKING_CanSeekAbsolute, S_OK, AM_SEEKING_CanSeekAbsolute},
    {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK,
     AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration},
    {AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards, S_OK,
     AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards},
    {AM_SEEKING_CanPlayBackwards, E_FAIL, 0},
    {AM_SEEKING_CanGetCurrentPos, E_FAIL, 0},
    {kNotHeld, E_FAIL, 0},
    {ALL_CAPABILITIES | AM_SEEKING_CanPlayBackwards, S_FALSE, ALL_CAPABILITIES},
    {AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos, S_FALSE, AM_SEEKING_CanGetStopPos},
    {0xFFFFFFFF, S_FALSE, ALL_CAPABILITIES},
};

// The request is in and out: it comes back holding the part the filter has.
TEST_F(SeekingTest, CheckCapabilitiesNarrowsTheRequestToWhatIsHeld)
{
    for (const CheckRow &row : kCheck) {
        SCOPED_TRACE("request " + std::to_string(row.request));
        // Copied because the call overwrites its argument and the table is const and shared with
        // the pin test.
        DWORD request = row.request;
        EXPECT_EQ(row.result, seeking->CheckCapabilities(&request));
        EXPECT_EQ(row.narrowed, request);
    }
    EXPECT_EQ(E_POINTER, seeking->CheckCapabilities(nullptr));
}

// Expected answers for one format: the query result, shared by IsFormatSupported and
// IsUsingTimeFormat, and the result of trying to set it.
struct FormatRow {
    const GUID *format;
    HRESULT supported;
    HRESULT set;
};

const FormatRow kFormats[] = {
    {&TIME_FORMAT_MEDIA_TIME, S_OK, S_OK},       {&TIME_FORMAT_FRAME, S_FALSE, E_INVALIDARG},
    {&TIME_FORMAT_BYTE, S_FALSE, E_INVALIDARG},  {&TIME_FORMAT_SAMPLE, S_FALSE, E_INVALIDARG},
    {&TIME_FORMAT_FIELD, S_FALSE, E_INVALIDARG}, {&TIME_FORMAT_NONE, S_FALSE, E_INVALIDARG},
};

TEST_F(SeekingTest, OnlyMediaTimeIsAFormat)
{
    for (const FormatRow &row : kFormats) {
        EXPECT_EQ(row.supported, seeking->IsFormatSupported(row.format));
        EXPECT_EQ(row.supported, seeking->IsUsingTimeFormat(row.format));
        // Setting the one supported format succeeds, while a refused format is an error and not
        // the S_FALSE that the queries give.
        EXPECT_EQ(row.set, seeking->SetTimeFormat(row.format));
    }
    EXPECT_EQ(E_POINTER, seeking->IsFormatSupported(nullptr));
    EXPECT_EQ(E_POINTER, seeking->IsUsingTimeFormat(nullptr));
    // Null is refused as just another unsupported format here, unlike the E_POINTER of the two
    // queries above.
    EXPECT_EQ(E_INVALIDARG, seeking->SetTimeFormat(nullptr));

    // Starts as a different format, so a call that returned S_OK without writing would be noticed.
    GUID format = TIME_FORMAT_FRAME;
    EXPECT_EQ(S_OK, seeking->GetTimeFormat(&format));
    EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);
    format = TIME_FORMAT_FRAME;
    EXPECT_EQ(S_OK, seeking->QueryPreferredFormat(&format));
    EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);
    EXPECT_EQ(E_POINTER, seeking->GetTimeFormat(nullptr));
    EXPECT_EQ(E_POINTER, seeking->QueryPreferredFormat(nullptr));
}

TEST_F(SeekingTest, DurationAndStopPositionBothReportTheDuration)
{
    filter->m_rtDuration.store(123 * SECOND);
    LONGLONG value = 0;
    EXPECT_EQ(S_OK, seeking->GetDuration(&value));
    EXPECT_EQ(123 * SECOND, value);

    // A stop position set by the host does not change what is reported.
    CComPtr<ICorvaneParam> param;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ICorvaneParam, param.ppv()));
    // SetParam answers 1 when it accepts the value. Without this check the test could pass simply
    // because no stop position was ever set.
    ASSERT_EQ(1, param->SetParam(131, 3000));
    value = 0;
    EXPECT_EQ(S_OK, seeking->GetStopPosition(&value));
    EXPECT_EQ(123 * SECOND, value);

    EXPECT_EQ(E_POINTER, seeking->GetDuration(nullptr));
    EXPECT_EQ(E_POINTER, seeking->GetStopPosition(nullptr));
}

TEST_F(SeekingTest, CurrentPositionAndConversionAreNotImplemented)
{
    // A marker value: a method that is not implemented must leave the output as it was.
    LONGLONG value = 77;
    EXPECT_EQ(E_NOTIMPL, seeking->GetCurrentPosition(&value));
    EXPECT_EQ(77, value);
    EXPECT_EQ(E_NOTIMPL, seeking->ConvertTimeFormat(&value, &TIME_FORMAT_MEDIA_TIME, 5, &TIME_FORMAT_MEDIA_TIME));
    EXPECT_EQ(77, value);
}

TEST_F(SeekingTest, GetPositionsReportsCurrentAndStopWithEitherPointerNull)
{
    filter->m_rtCurrent.store(4 * SECOND);
    filter->m_rtStop.store(9 * SECOND);
    // The duration differs from the stop, which shows that GetPositions takes its stop from
    // m_rtStop, whereas GetStopPosition reports the duration.
    filter->m_rtDuration.store(100 * SECOND);
    LONGLONG current = 0, stop = 0;
    EXPECT_EQ(S_OK, seeking->GetPositions(&current, &stop));
    EXPECT_EQ(4 * SECOND, current);
    EXPECT_EQ(9 * SECOND, stop);
    current = stop = 0;
    EXPECT_EQ(S_OK, seeking->GetPositions(nullptr, &stop));
    EXPECT_EQ(9 * SECOND, stop);
    EXPECT_EQ(S_OK, seeking->GetPositions(&current, nullptr));
    EXPECT_EQ(4 * SECOND, current);
    // Both outputs are optional, so asking for neither is still a success and not E_POINTER.
    EXPECT_EQ(S_OK, seeking->GetPositions(nullptr, nullptr));
}

TEST_F(SeekingTest, AvailableRangeIsZeroToTheDuration)
{
    filter->m_rtDuration.store(8 * SECOND);
    LONGLONG earliest = -1, latest = -1;
    EXPECT_EQ(S_OK, seeking->GetAvailable(&earliest, &latest));
    EXPECT_EQ(0, earliest);
    EXPECT_EQ(8 * SECOND, latest);
    latest = -1;
    // Earliest is optional but latest is required, so the two null cases have different results.
    EXPECT_EQ(S_OK, seeking->GetAvailable(nullptr, &latest));
    EXPECT_EQ(8 * SECOND, latest);
    // Earliest is written before the null latest pointer is refused.
    earliest = -1;
    EXPECT_EQ(E_POINTER, seeking->GetAvailable(&earliest, nullptr));
    EXPECT_EQ(0, earliest);
}

// A rate to set and the expected answer; the rate that should remain follows from the answer.
struct RateRow {
    double rate;
    HRESULT result;
};

// The limit lies strictly above zero: the smallest positive double is accepted, while -0.0 is
// refused because it compares equal to zero. NaN makes every ordered comparison false, so a filter
// test written as "rate <= 0" would let it in, while "rate > 0" keeps it out.
const RateRow kRates[] = {
    {2.0, S_OK},
    {0.5, S_OK},
    {std::numeric_limits<double>::denorm_min(), S_OK},
    {0.0, E_INVALIDARG},
    {-0.0, E_INVALIDARG},
    {-1.0, E_INVALIDARG},
    {std::numeric_limits<double>::quiet_NaN(), E_INVALIDARG},
    {-std::numeric_limits<double>::infinity(), E_INVALIDARG},
};

TEST_F(SeekingTest, SetRateKeepsOnlyPositiveRates)
{
    double rate = 0;
    EXPECT_EQ(S_OK, seeking->GetRate(&rate));
    EXPECT_EQ(1.0, rate);
    for (const RateRow &row : kRates) {
        SCOPED_TRACE("rate " + std::to_string(row.rate));
        // Sets a known rate that no row uses, so that each row can show whether a refused value
        // left the earlier one in place.
        ASSERT_EQ(S_OK, seeking->SetRate(1.25));
        EXPECT_EQ(row.result, seeking->SetRate(row.rate));
        ASSERT_EQ(S_OK, seeking->GetRate(&rate));
        // An accepted rate must be read back exactly; a refused one must leave 1.25.
        EXPECT_EQ(row.result == S_OK ? row.rate : 1.25, rate);
    }
    EXPECT_EQ(E_POINTER, seeking->GetRate(nullptr));
}

TEST_F(SeekingTest, PrerollIsZero)
{
    LONGLONG preroll = 5;
    EXPECT_EQ(S_OK, seeking->GetPreroll(&preroll));
    EXPECT_EQ(0, preroll);
    EXPECT_EQ(E_POINTER, seeking->GetPreroll(nullptr));
}

TEST_F(SeekingTest, SetPositionsOnTheFilterNamesTheFilterAsCaller)
{
    LONGLONG current = 3 * SECOND;
    // Zero stop flags mean AM_SEEKING_NoPositioning, so the null stop pointer is allowed.
    EXPECT_EQ(S_OK, seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_TRUE(LogCapture::Instance().Contains(Called(FilterId())));
    // The first request at a new position leaves just its own caller in the list.
    ASSERT_EQ(1u, filter->m_LastSeekers.size());
    EXPECT_EQ(FilterId(), filter->m_LastSeekers[0]);
    EXPECT_EQ(3 * SECOND, filter->m_rtSeekStart.load());
}

// --- IMediaSeeking on an output pin ------------------------------------------

class PinSeekingTest : public SeekingTest {
protected:
    void SetUp() override
    {
        // The base must run first because it creates the filter to which the pin is added.
        SeekingTest::SetUp();
        pin = AddProbePin(filter, 0, MEDIATYPE_Audio);
        ASSERT_NE(nullptr, pin);
        ASSERT_EQ(S_OK, pin->QueryInterface(IID_IMediaSeeking, pinSeeking.ppv()));
        // Three different values, so a getter that forwards to the wrong field gives a visibly
        // wrong number.
        filter->m_rtDuration.store(50 * SECOND);
        filter->m_rtCurrent.store(6 * SECOND);
        filter->m_rtStop.store(40 * SECOND);
        // Cleared once more, since adding the pin and querying it may have logged after the base
        // cleared the log.
        LogCapture::Instance().Clear();
    }
    void TearDown() override
    {
        // The pin's interface is let go before the base class stops the worker and the filter
        // itself is released.
        pinSeeking = nullptr;
        SeekingTest::TearDown();
    }

    // A plain pointer that the fixture does not release; it is used only while the filter is held.
    CProbePin *pin = nullptr;
    CComPtr<IMediaSeeking> pinSeeking;
};

TEST_F(PinSeekingTest, GettersAnswerAsTheFilter)
{
    // The same checks run on both faces, so any difference between the pin's answers and the
    // filter's shows as a failure. The filter's face is in the loop to prove that the expected
    // values hold there too.
    for (IMediaSeeking *face : {pinSeeking.Get(), seeking.Get()}) {
        DWORD caps = 0;
        EXPECT_EQ(S_OK, face->GetCapabilities(&caps));
        EXPECT_EQ(ALL_CAPABILITIES, caps);
        EXPECT_EQ(E_POINTER, face->GetCapabilities(nullptr));
        for (const CheckRow &row : kCheck) {
            DWORD request = row.request;
            EXPECT_EQ(row.result, face->CheckCapabilities(&request));
            EXPECT_EQ(row.narrowed, request);
        }
        EXPECT_EQ(E_POINTER, face->CheckCapabilities(nullptr));
        for (const FormatRow &row : kFormats) {
            EXPECT_EQ(row.supported, face->IsFormatSupported(row.format));
            EXPECT_EQ(row.supported, face->IsUsingTimeFormat(row.format));
            EXPECT_EQ(row.set, face->SetTimeFormat(row.format));
        }
        GUID format = GUID_NULL;
        EXPECT_EQ(S_OK, face->GetTimeFormat(&format));
        EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);
        format = GUID_NULL;
        EXPECT_EQ(S_OK, face->QueryPreferredFormat(&format));
        EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);

        LONGLONG a = 0, b = 0;
        EXPECT_EQ(S_OK, face->GetDuration(&a));
        EXPECT_EQ(50 * SECOND, a);
        EXPECT_EQ(S_OK, face->GetStopPosition(&a));
        EXPECT_EQ(50 * SECOND, a);
        EXPECT_EQ(E_NOTIMPL, face->GetCurrentPosition(&a));
        // Null formats give the same E_NOTIMPL, so the answer does not depend on the arguments.
        EXPECT_EQ(E_NOTIMPL, face->ConvertTimeFormat(&a, nullptr, 0, nullptr));
        EXPECT_EQ(S_OK, face->GetPositions(&a, &b));
        EXPECT_EQ(6 * SECOND, a);
        EXPECT_EQ(40 * SECOND, b);
        // Neither expected value is -1, so both outputs must really be written; the zero for
        // earliest could otherwise be left over.
        a = b = -1;
        EXPECT_EQ(S_OK, face->GetAvailable(&a, &b));
        EXPECT_EQ(0, a);
        EXPECT_EQ(50 * SECOND, b);
        EXPECT_EQ(E_POINTER, face->GetAvailable(&a, nullptr));
        EXPECT_EQ(S_OK, face->GetPreroll(&a));
        EXPECT_EQ(0, a);
        EXPECT_EQ(E_POINTER, face->GetPreroll(nullptr));
    }
}

TEST_F(PinSeekingTest, RateSetThroughThePinIsTheFilters)
{
    EXPECT_EQ(S_OK, pinSeeking->SetRate(2.0));
    // The rate has one home, the filter's m_dRate. A value set through the pin is read back
    // through the filter, and a refused one changes neither view.
    EXPECT_EQ(2.0, filter->m_dRate.load());
    double rate = 0;
    EXPECT_EQ(S_OK, seeking->GetRate(&rate));
    EXPECT_EQ(2.0, rate);
    EXPECT_EQ(E_INVALIDARG, pinSeeking->SetRate(0.0));
    EXPECT_EQ(2.0, filter->m_dRate.load());
    rate = 0;
    EXPECT_EQ(S_OK, pinSeeking->GetRate(&rate));
    EXPECT_EQ(2.0, rate);
    EXPECT_EQ(E_POINTER, pinSeeking->GetRate(nullptr));
}

TEST_F(PinSeekingTest, SetPositionsOnThePinNamesThePinAsCaller)
{
    LONGLONG current = 12 * SECOND;
    LONGLONG stop = 30 * SECOND;
    // The pin passes its own identity and not the filter's. The merge depends on this: if all pins
    // called as the filter, the second pin's copy of a seek would look like a repeat and flush
    // again.
    EXPECT_EQ(S_OK, pinSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                             AM_SEEKING_AbsolutePositioning));
    EXPECT_TRUE(LogCapture::Instance().Contains(Called(PinId(pin))));
    // The log shows the low 32 bits of an address only; two objects may share
    // them (AddressSanitizer's size-class regions do), and then the log cannot
    // tell them apart: the seekers list below still does.
    if (Called(FilterId()) != Called(PinId(pin))) {
        EXPECT_FALSE(LogCapture::Instance().Contains(Called(FilterId())));
    }
    ASSERT_EQ(1u, filter->m_LastSeekers.size());
    EXPECT_EQ(PinId(pin), filter->m_LastSeekers[0]);
    EXPECT_EQ(12 * SECOND, filter->m_rtSeekStart.load());
    EXPECT_EQ(30 * SECOND, filter->m_rtSeekStop.load());
}

// --- SetPositionsInternal: positions ----------------------------------------

struct PositionRow {
    const char *what;
    // When false, a null pointer is passed, and the value beside it is only a placeholder. The
    // flags are passed in either case.
    bool hasCurrent;
    LONGLONG current;
    DWORD currentFlags;
    bool hasStop;
    LONGLONG stop;
    DWORD stopFlags;
    // Expected results; newStop is looked for in the seek and merge fields, not in m_rtStop.
    REFERENCE_TIME newCurrent;
    REFERENCE_TIME newStop;
};

// Starting from m_rtCurrent 10 s and m_rtStop 20 s.
const PositionRow kPositions[] = {
    {"absolute current, incremental stop", true, 5 * SECOND, AM_SEEKING_AbsolutePositioning, true, 2 * SECOND,
     AM_SEEKING_IncrementalPositioning, 5 * SECOND, 7 * SECOND},
    {"relative current", true, 3 * SECOND, AM_SEEKING_RelativePositioning, false, 0, AM_SEEKING_NoPositioning,
     13 * SECOND, 20 * SECOND},
    {"incremental current", true, 3 * SECOND, AM_SEEKING_IncrementalPositioning, false, 0, AM_SEEKING_NoPositioning,
     13 * SECOND, 20 * SECOND},
    {"relative current backwards", true, -4 * SECOND, AM_SEEKING_RelativePositioning, false, 0,
     AM_SEEKING_NoPositioning, 6 * SECOND, 20 * SECOND},
    {"absolute stop only", true, 99 * SECOND, AM_SEEKING_NoPositioning, true, 30 * SECOND,
     AM_SEEKING_AbsolutePositioning, 10 * SECOND, 30 * SECOND},
    {"relative stop counts from the old stop", true, 5 * SECOND, AM_SEEKING_AbsolutePositioning, true, 1 * SECOND,
     AM_SEEKING_RelativePositioning, 5 * SECOND, 21 * SECOND},
    {"incremental stop without current", false, 0, AM_SEEKING_AbsolutePositioning, true, 2 * SECOND,
     AM_SEEKING_IncrementalPositioning, 10 * SECOND, 12 * SECOND},
    {"incremental stop after relative current", true, 3 * SECOND, AM_SEEKING_RelativePositioning, true, 2 * SECOND,
     AM_SEEKING_IncrementalPositioning, 13 * SECOND, 15 * SECOND},
    {"flags beyond the positioning bits", true, 5 * SECOND,
     AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame | AM_SEEKING_ReturnTime | AM_SEEKING_NoFlush, false, 0,
     AM_SEEKING_NoPositioning, 5 * SECOND, 20 * SECOND},
    {"null current with its flag set", false, 0, AM_SEEKING_AbsolutePositioning, true, 0, AM_SEEKING_NoPositioning,
     10 * SECOND, 20 * SECOND},
};

// Relative and incremental current both add to the old current: 10 + 3 = 13. For the stop they
// differ: relative adds to the old stop, 20 + 1 = 21, while incremental adds to the new current, 5
// + 2 = 7. With no new current, incremental counts from the old one, 10 + 2 = 12.
TEST_F(SeekingTest, PositionsFollowTheFlagsAndWaitForTheWorker)
{
    for (const PositionRow &row : kPositions) {
        SCOPED_TRACE(row.what);
        // Each row needs a new filter because a seek moves m_rtCurrent, from which the next
        // relative row would then count. The fixture's filter serves only as a caller identity
        // here.
        CComPtr<CProbeSplitter> fresh = NewProbeSplitter();
        fresh->m_rtCurrent.store(10 * SECOND);
        fresh->m_rtStop.store(20 * SECOND);
        // A value that no row produces, so a seek that wrote m_rtStart too early would be seen.
        fresh->m_rtStart.store(1 * SECOND);
        LONGLONG current = row.current;
        LONGLONG stop = row.stop;
        EXPECT_EQ(S_OK, fresh->SetPositionsInternal(FilterId(), row.hasCurrent ? &current : nullptr, row.currentFlags,
                                                    row.hasStop ? &stop : nullptr, row.stopFlags));
        // The current position moves at once, even with no worker, so a later relative seek counts
        // from the new place.
        EXPECT_EQ(row.newCurrent, fresh->m_rtCurrent.load());
        EXPECT_EQ(row.newCurrent, fresh->m_rtSeekStart.load());
        EXPECT_EQ(row.newStop, fresh->m_rtSeekStop.load());
        // The computed positions are kept, not the raw arguments, so the merge compares where two
        // requests lead and not how they were phrased.
        EXPECT_EQ(row.newCurrent, fresh->m_rtLastStart);
        EXPECT_EQ(row.newStop, fresh->m_rtLastStop);
        // The segment's own positions change only when a worker takes the seek over.
        EXPECT_EQ(1 * SECOND, fresh->m_rtStart.load());
        EXPECT_EQ(20 * SECOND, fresh->m_rtStop.load());
        // The arguments are not written back.
        EXPECT_EQ(row.current, current);
        EXPECT_EQ(row.stop, stop);
    }
}

TEST_F(SeekingTest, HugeRelativeOffsetsWrapInsteadOfOverflowing)
{
    // The largest value plus one must come out as the smallest. Signed overflow is undefined in
    // C++, so a plain signed addition in the filter could not be relied on for this.
    filter->m_rtCurrent.store(std::numeric_limits<LONGLONG>::max());
    LONGLONG current = 1;
    EXPECT_EQ(S_OK, filter->SetPositionsInternal(FilterId(), &current, AM_SEEKING_RelativePositioning, nullptr, 0));
    EXPECT_EQ(std::numeric_limits<LONGLONG>::min(), filter->m_rtSeekStart.load());
}

// A request that positions nothing, through its flags, its null pointers or both.
struct SkipRow {
    const char *what;
    bool hasCurrent;
    DWORD currentFlags;
    bool hasStop;
    DWORD stopFlags;
};

// A side counts only if its pointer is present and its flags hold a positioning mode. Modifier
// bits such as SeekToKeyFrame or NoFlush do not position anything by themselves.
const SkipRow kSkips[] = {
    {"no positioning and no stop", true, AM_SEEKING_NoPositioning, false, AM_SEEKING_NoPositioning},
    {"both pointers null", false, AM_SEEKING_AbsolutePositioning, false, AM_SEEKING_AbsolutePositioning},
    {"neither flag word positions", true, AM_SEEKING_SeekToKeyFrame | AM_SEEKING_ReturnTime, true, AM_SEEKING_NoFlush},
};

TEST_F(SeekingTest, RequestsWithoutPositioningAreSkipped)
{
    ASSERT_TRUE(filter->StartWorker());
    CProbePin *pin = AddProbePin(filter, 0, MEDIATYPE_Audio);
    ASSERT_NE(nullptr, pin);
    // One real seek first, so the rows can show that its positions, its caller list, its single
    // command and its single flush all stay untouched.
    ASSERT_EQ(S_OK, SeekAbsolute(FilterId(), 4 * SECOND));
    ASSERT_EQ(1u, filter->SeekCommands());

    for (const SkipRow &row : kSkips) {
        SCOPED_TRACE(row.what);
        LogCapture::Instance().Clear();
        // Both differ from the 4 s baseline, so a skipped request that still stored them would be
        // noticed.
        LONGLONG current = 8 * SECOND, stop = 9 * SECOND;
        // Sent under the pin's identity, which is not in the list. If a skipped request were
        // recorded or merged, the pin would appear in m_LastSeekers.
        EXPECT_EQ(S_OK, filter->SetPositionsInternal(PinId(pin), row.hasCurrent ? &current : nullptr, row.currentFlags,
                                                     row.hasStop ? &stop : nullptr, row.stopFlags));
        const std::vector<std::wstring> expected = {Called(PinId(pin)), Skipped(PinId(pin))};
        EXPECT_EQ(expected, LogCapture::Instance().Texts());
        EXPECT_EQ(4 * SECOND, filter->m_rtSeekStart.load());
        EXPECT_EQ(4 * SECOND, filter->m_rtLastStart);
        ASSERT_EQ(1u, filter->m_LastSeekers.size());
        EXPECT_EQ(FilterId(), filter->m_LastSeekers[0]);
    }
    // Checked after all rows: the one command and the one flush are those of the first seek.
    EXPECT_EQ(1u, filter->SeekCommands());
    EXPECT_EQ(1, pin->BeginFlushes());
}

// --- SetPositionsInternal: while stopped -------------------------------------

TEST_F(SeekingTest, SeekWithoutAWorkerOnlyRecordsThePositions)
{
    CProbePin *pin = AddProbePin(filter, 0, MEDIATYPE_Audio);
    ASSERT_NE(nullptr, pin);
    LogCapture::Instance().Clear();

    EXPECT_EQ(S_OK, SeekAbsolute(FilterId(), 7 * SECOND));
    // The whole log in order. "Seek Ended" is still written when there is no worker, so the two
    // lines stay paired on this path.
    const std::vector<std::wstring> expected = {Called(FilterId()), Computed(FilterId()), Started(7 * SECOND),
                                                kNoThread, Ended(7 * SECOND)};
    EXPECT_EQ(expected, LogCapture::Instance().Texts());
    EXPECT_EQ(7 * SECOND, filter->m_rtSeekStart.load());
    EXPECT_EQ(7 * SECOND, filter->m_rtCurrent.load());
    // With no worker nothing is flushed, so BeginFlush and EndFlush stay balanced at zero.
    EXPECT_EQ(0, pin->BeginFlushes());
    EXPECT_EQ(0, pin->EndFlushes());
    EXPECT_FALSE(filter->m_bFlushing.load());
}

TEST_F(SeekingTest, SeekWithoutAWorkerLeavesTheBufferPinAlone)
{
    ASSERT_NE(nullptr, AddProbePin(filter, 0, MEDIATYPE_Video));
    // Adding the video pin is what fills m_pBufferPin. Without that the absence of the reset line
    // would prove nothing.
    ASSERT_NE(nullptr, filter->m_pBufferPin.load());
    // With both counts set, a running worker would bring both the reset and the seek-buffer
    // request, so the missing worker alone must hold them back.
    filter->m_nBufferEnterCount.store(1);
    filter->m_nBufferLeaveCount.store(1);
    LogCapture::Instance().Clear();
    EXPECT_EQ(S_OK, SeekAbsolute(FilterId(), 7 * SECOND));
    EXPECT_FALSE(LogCapture::Instance().Contains(kResetBuffer));
}

// --- SetPositionsInternal: with a worker -------------------------------------

TEST_F(SeekingTest, RealSeekFlushesAroundTheWorkersCommand)
{
    CProbePin *a = AddProbePin(filter, 0, MEDIATYPE_Audio);
    CProbePin *b = AddProbePin(filter, 1, MEDIATYPE_Audio);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_TRUE(filter->StartWorker());
    LogCapture::Instance().Clear();

    LONGLONG current = 10 * SECOND, stop = 25 * SECOND;
    EXPECT_EQ(S_OK, filter->SetPositionsInternal(FilterId(), &current, AM_SEEKING_AbsolutePositioning, &stop,
                                                 AM_SEEKING_AbsolutePositioning));

    const auto calls = filter->WorkerCalls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(DWORD(CMD_SEEK), calls[0].command);
    // The worker sees the new positions while the pins are flushing.
    EXPECT_EQ(10 * SECOND, calls[0].seekStart);
    EXPECT_EQ(25 * SECOND, calls[0].seekStop);
    EXPECT_TRUE(calls[0].flushing);
    for (CProbePin *pin : {a, b}) {
        EXPECT_EQ(1, pin->BeginFlushes());
        EXPECT_EQ(1, pin->EndFlushes());
        // Pins, worker and log draw on one event sequence, so numbers from different threads can
        // be compared. The order must be begin flush, command, end flush on each pin; otherwise
        // samples from before the seek could get through after it.
        EXPECT_LT(pin->LastBeginFlush(), calls[0].sequence);
        EXPECT_GT(pin->LastEndFlush(), calls[0].sequence);
    }
    EXPECT_FALSE(filter->m_bFlushing.load());
    // The event must be left signalled, or a thread waiting for the flush to finish would stay
    // blocked.
    EXPECT_TRUE(filter->m_evFlushDone.Check());

    const std::vector<std::wstring> texts = LogCapture::Instance().Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(Called(FilterId()), texts.front());
    EXPECT_EQ(Ended(10 * SECOND), texts.back());
    EXPECT_TRUE(LogCapture::Instance().Contains(Started(10 * SECOND)));
    EXPECT_FALSE(LogCapture::Instance().Contains(kNoThread));
    // The two log lines enclose the command, so "Seek Ended" means the worker has already
    // answered.
    EXPECT_LT(LogCapture::Instance().FirstSequence(Started(10 * SECOND)), calls[0].sequence);
    EXPECT_GT(LogCapture::Instance().FirstSequence(Ended(10 * SECOND)), calls[0].sequence);
}

// A filter graph passes one seek up through each renderer, so a splitter receives the same request
// once for each connected pin. Only the first may flush; a second flush would throw away data
// already read from the new position.
TEST_F(SeekingTest, TwoPinsForwardingOneSeekMakeOneFlushAndOneCommand)
{
    CProbePin *a = AddProbePin(filter, 0, MEDIATYPE_Audio);
    CProbePin *b = AddProbePin(filter, 1, MEDIATYPE_Audio);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    CComPtr<IMediaSeeking> faceA, faceB;
    ASSERT_EQ(S_OK, a->QueryInterface(IID_IMediaSeeking, faceA.ppv()));
    ASSERT_EQ(S_OK, b->QueryInterface(IID_IMediaSeeking, faceB.ppv()));
    ASSERT_TRUE(filter->StartWorker());
    LogCapture::Instance().Clear();

    LONGLONG target = 10 * SECOND;
    // The first request is the real seek and leaves pin a as the only known caller.
    EXPECT_EQ(S_OK, faceA->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    // Same positions from a caller not in the list: it is added and answered with S_OK, but no
    // flush or command follows.
    EXPECT_EQ(S_OK, faceB->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0));

    EXPECT_EQ(1u, filter->SeekCommands());
    EXPECT_EQ(1, a->BeginFlushes());
    EXPECT_EQ(1, b->BeginFlushes());
    EXPECT_EQ(1u, LogCapture::Instance().Count(kMerged));
    EXPECT_EQ(1u, LogCapture::Instance().CountPrefix(L"Seek Started"));
    // The merge is decided inside the second pin's call, after its entry line.
    EXPECT_GT(LogCapture::Instance().FirstSequence(kMerged), LogCapture::Instance().FirstSequence(Called(PinId(b))));
    const std::vector<void *> seekers = {PinId(a), PinId(b)};
    EXPECT_EQ(seekers, filter->m_LastSeekers);

    // The second pin's merge ends its call without a "Seek Ended".
    EXPECT_EQ(1u, LogCapture::Instance().CountPrefix(L"Seek Ended"));

    // The first pin asks again: a real seek, and the list starts over.
    EXPECT_EQ(S_OK, faceA->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    // Pin a is already in the list, so the same target now means that the user asked again. The
    // list shrinks to pin a alone, which lets pin b merge into this new seek.
    EXPECT_EQ(2u, filter->SeekCommands());
    EXPECT_EQ(2, a->BeginFlushes());
    EXPECT_EQ(std::vector<void *>{PinId(a)}, filter->m_LastSeekers);
    // And the second merges again.
    EXPECT_EQ(S_OK, faceB->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_EQ(2u, filter->SeekCommands());
    EXPECT_EQ(2u, LogCapture::Instance().Count(kMerged));
}

TEST_F(SeekingTest, SameCallerRepeatingSeeksEachTime)
{
    CProbePin *pin = AddProbePin(filter, 0, MEDIATYPE_Audio);
    ASSERT_NE(nullptr, pin);
    ASSERT_TRUE(filter->StartWorker());
    LogCapture::Instance().Clear();
    // The first pass finds other last positions and the next two find the caller already listed,
    // so none of the three can merge.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(S_OK, SeekAbsolute(FilterId(), 5 * SECOND));
    EXPECT_EQ(3u, filter->SeekCommands());
    EXPECT_EQ(3, pin->BeginFlushes());
    EXPECT_EQ(3, pin->EndFlushes());
    EXPECT_EQ(0u, LogCapture::Instance().Count(kMerged));
    EXPECT_EQ(3u, LogCapture::Instance().Count(Started(5 * SECOND)));
}

TEST_F(SeekingTest, ANewPositionFromAKnownCallerIsARealSeek)
{
    ASSERT_TRUE(filter->StartWorker());
    // A made-up address will do because the caller is only an identity to compare and print.
    void *other = reinterpret_cast<void *>(uintptr_t{0x1234});
    EXPECT_EQ(S_OK, SeekAbsolute(FilterId(), 5 * SECOND));
    EXPECT_EQ(S_OK, SeekAbsolute(other, 5 * SECOND));
    // The second caller merged, so the list now holds both callers and there has been one command.
    EXPECT_EQ(1u, filter->SeekCommands());
    // Other positions from a caller already in the list.
    EXPECT_EQ(S_OK, SeekAbsolute(other, 6 * SECOND));
    // The position differs, so being known or unknown makes no difference: the request is real and
    // the list restarts with this caller.
    EXPECT_EQ(2u, filter->SeekCommands());
    EXPECT_EQ(std::vector<void *>{other}, filter->m_LastSeekers);
    // The same current but another stop is another seek.
    LONGLONG current = 6 * SECOND, stop = 9 * SECOND;
    // The filter is not in the list at this point, so with an equal stop this request would merge.
    // Only the stop of 9 s makes it a real seek.
    EXPECT_EQ(S_OK, filter->SetPositionsInternal(FilterId(), &current, AM_SEEKING_AbsolutePositioning, &stop,
                                                 AM_SEEKING_AbsolutePositioning));
    EXPECT_EQ(3u, filter->SeekCommands());
}

TEST_F(SeekingTest, MergeStateStartsAtTheMostNegativeTime)
{
    // A start value of zero would be a trap: with an empty list every caller is unknown, so a
    // first seek to 0 with stop 0 would match and be merged into a seek that never took place.
    EXPECT_EQ(std::numeric_limits<LONGLONG>::min(), filter->m_rtLastStart);
    EXPECT_EQ(std::numeric_limits<LONGLONG>::min(), filter->m_rtLastStop);
    EXPECT_TRUE(filter->m_LastSeekers.empty());
}

// Three seeks with a worker running: with the counts as the new filter has them, with only the
// enter count set, and with the leave count set too. The reset line is looked for in the first and
// third, but the request is posted only in the third.
TEST_F(SeekingTest, BufferPinCountIsResetAndASeekBufferRequestPostedWhenCountsAreSet)
{
    ASSERT_NE(nullptr, AddProbePin(filter, 0, MEDIATYPE_Video));
    ASSERT_NE(nullptr, filter->m_pBufferPin.load());
    CComPtr<ICorvaneParam> param;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ICorvaneParam, param.ppv()));
    // No delay, so the seek-buffer thread's wait ends at once.
    ASSERT_EQ(1, param->SetParam(107, 0));
    ASSERT_TRUE(filter->StartWorker());

    LogCapture::Instance().Clear();
    EXPECT_EQ(S_OK, SeekAbsolute(FilterId(), 1 * SECOND));
    EXPECT_EQ(1u, LogCapture::Instance().Count(kResetBuffer));
    EXPECT_EQ(0u, LogCapture::Instance().Count(L"Post a SeekBufferRequest!"));

    filter->m_nBufferEnterCount.store(2);
    LogCapture::Instance().Clear();
    EXPECT_EQ(S_OK, SeekAbsolute(FilterId(), 2 * SECOND));
    // An enter count alone is not enough to post the request.
    EXPECT_EQ(0u, LogCapture::Instance().Count(L"Post a SeekBufferRequest!"));

    // Only the leave count is set here; the enter count is not set again after the second seek.
    filter->m_nBufferLeaveCount.store(3);
    LogCapture::Instance().Clear();
    EXPECT_EQ(S_OK, SeekAbsolute(FilterId(), 3 * SECOND));
    EXPECT_EQ(1u, LogCapture::Instance().Count(kResetBuffer));
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"Post a SeekBufferRequest!"));
    const auto calls = filter->WorkerCalls();
    ASSERT_EQ(3u, calls.size());
    // Both come before the flush and the worker's command.
    EXPECT_LT(LogCapture::Instance().FirstSequence(kResetBuffer),
              LogCapture::Instance().FirstSequence(L"Post a SeekBufferRequest!"));
    // The third recorded call belongs to this seek; the earlier two belong to the seeks above.
    EXPECT_LT(LogCapture::Instance().FirstSequence(L"Post a SeekBufferRequest!"), calls[2].sequence);
}

// The host's abort callback, recording what it was handed.
struct AbortRecord {
    std::atomic<int> calls{0};
    std::atomic<LONG> context{0};
    // Starts at -1, which is neither TRUE nor FALSE, so the FALSE expected later must come from
    // the callback.
    std::atomic<BOOL> stop{-1};
    // Taken from the same sequence as the flushes and the worker's commands, so the callback can
    // be placed between them.
    std::atomic<uint64_t> sequence{0};
};
// Global because the callback is a plain function whose only arguments are a LONG and a BOOL,
// leaving no way to reach the test object.
AbortRecord g_abort;

void RecordAbort(LONG context, BOOL bStop)
{
    g_abort.context.store(context);
    g_abort.stop.store(bStop);
    g_abort.sequence.store(NextEventSequence());
    // Counted last, so a thread that sees the new count also sees the context, flag and sequence
    // that belong to it.
    g_abort.calls.fetch_add(1);
}

TEST_F(SeekingTest, HostAbortCallbackRunsBetweenTheFlushAndTheCommandWhereAddressesFit)
{
    CComPtr<ICorvaneParam> param;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ICorvaneParam, param.ppv()));
    CProbePin *pin = AddProbePin(filter, 0, MEDIATYPE_Audio);
    ASSERT_NE(nullptr, pin);
    // On a 64-bit build this cast cuts the address down to its low 32 bits, which is no longer a
    // callable address.
    const LONG address = static_cast<LONG>(reinterpret_cast<intptr_t>(&RecordAbort));
    // Kept and not asserted at once, because the expected answer depends on the pointer size.
    const LONG accepted = param->SetParam(117, address);
    ASSERT_EQ(1, param->SetParam(118, 0x77));
    ASSERT_TRUE(filter->StartWorker());
    // The record is global and outlives a test, so the count must be cleared before the seek for a
    // repeated run to start from zero.
    g_abort.calls.store(0);
    LogCapture::Instance().Clear();

    EXPECT_EQ(S_OK, SeekAbsolute(FilterId(), 2 * SECOND));
    const auto calls = filter->WorkerCalls();
    ASSERT_EQ(1u, calls.size());
    if (ADDRESSES_FIT_32) {
        EXPECT_EQ(1, accepted);
        EXPECT_EQ(1, g_abort.calls.load());
        EXPECT_EQ(0x77, g_abort.context.load());
        EXPECT_EQ(FALSE, g_abort.stop.load());
        // Together with the next check this fixes the order: flush begins, the host is told to
        // abort its reading, then the worker gets the command.
        EXPECT_LT(pin->LastBeginFlush(), g_abort.sequence.load());
        EXPECT_LT(g_abort.sequence.load(), calls[0].sequence);
        EXPECT_EQ(1u, LogCapture::Instance().Count(L"CBaseSplitterFilter::Abort, bStop=0"));
    } else {
        // No address came through, so nothing is called and nothing logged.
        EXPECT_EQ(0, accepted);
        EXPECT_EQ(0, g_abort.calls.load());
        EXPECT_EQ(0u, LogCapture::Instance().CountPrefix(L"CBaseSplitterFilter::Abort"));
    }
}

// Four threads share one filter. The order in which their seeks arrive is left open; what is
// checked is that no seek overlaps another.
TEST_F(SeekingTest, SeeksFromSeveralThreadsRunOneAfterAnother)
{
    CProbePin *pin = AddProbePin(filter, 0, MEDIATYPE_Audio);
    ASSERT_NE(nullptr, pin);
    ASSERT_TRUE(filter->StartWorker());
    // The log is not examined in this test, so the lines of 200 seeks need not be kept.
    LogCapture::Instance().SetRecording(false);

    constexpr int THREADS = 4;
    constexpr int SEEKS = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([this, t] {
            // Thread t covers the seconds from t * 50 to t * 50 + 49, so thread 2 at i = 7 asks
            // for 107 s. The ranges do not overlap and together cover 0 to 199.
            for (int i = 0; i < SEEKS; ++i)
                SeekAbsolute(FilterId(), (t * SEEKS + i) * SECOND);
        });
    }
    // All threads must have finished before the totals are read and recording is switched back on.
    for (std::thread &thread : threads)
        thread.join();
    LogCapture::Instance().SetRecording(true);

    // Every target is distinct, so every request is a real seek.
    const auto calls = filter->WorkerCalls();
    ASSERT_EQ(size_t(THREADS * SEEKS), calls.size());
    // If two seeks overlapped, the end flush of one could come before the command of the other,
    // and that command would be recorded with flushing false.
    for (const WorkerCall &call : calls)
        EXPECT_TRUE(call.flushing);
    // Begin and end counts both equal the number of seeks, so each flush that was opened was also
    // closed.
    EXPECT_EQ(THREADS * SEEKS, pin->BeginFlushes());
    EXPECT_EQ(THREADS * SEEKS, pin->EndFlushes());
    EXPECT_FALSE(filter->m_bFlushing.load());
}

// --- IAMOpenProgress, IKeyFrameInfo, ITimePosition ---------------------------

TEST_F(SeekingTest, OpenProgressIsAlwaysComplete)
{
    CComPtr<IAMOpenProgress> progress;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IAMOpenProgress, progress.ppv()));
    LONGLONG total = 0, current = 0;
    // Reported as 100 of 100 on a filter that has no worker and has opened nothing in this test.
    EXPECT_EQ(S_OK, progress->QueryProgress(&total, &current));
    EXPECT_EQ(100, total);
    EXPECT_EQ(100, current);

    // A marker different from 100: when either pointer is null, the other output must stay
    // unwritten.
    total = current = 5;
    EXPECT_EQ(E_POINTER, progress->QueryProgress(nullptr, &current));
    EXPECT_EQ(E_POINTER, progress->QueryProgress(&total, nullptr));
    EXPECT_EQ(E_POINTER, progress->QueryProgress(nullptr, nullptr));
    EXPECT_EQ(5, total);
    EXPECT_EQ(5, current);

    // Aborting is accepted but has no effect on the progress reported afterwards.
    EXPECT_EQ(S_OK, progress->AbortOperation());
    EXPECT_EQ(S_OK, progress->QueryProgress(&total, &current));
    EXPECT_EQ(100, current);
}

TEST_F(SeekingTest, KeyFrameInfoIsNotImplemented)
{
    CComPtr<IKeyFrameInfo> info;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IKeyFrameInfo, info.ppv()));
    // The count and the times hold values that must survive, since callers may look at them
    // despite the error.
    UINT count = 3;
    REFERENCE_TIME times[3] = {1, 2, 3};
    EXPECT_EQ(E_NOTIMPL, info->GetKeyFrameCount(&count));
    EXPECT_EQ(E_NOTIMPL, info->GetKeyFrameCount(nullptr));
    EXPECT_EQ(E_NOTIMPL, info->GetKeyFrames(&TIME_FORMAT_MEDIA_TIME, times, &count));
    // Null arguments get E_NOTIMPL as well and not E_POINTER, so nothing is checked before the
    // refusal.
    EXPECT_EQ(E_NOTIMPL, info->GetKeyFrames(nullptr, nullptr, nullptr));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(1, times[0]);
}

TEST_F(SeekingTest, TimePositionDoesNothing)
{
    CComPtr<ITimePosition> position;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_ITimePosition, position.ppv()));
    filter->m_rtCurrent.store(3 * SECOND);
    // Zero is the plain return value of both methods; the checks below show that it comes with no
    // change of state.
    EXPECT_EQ(0, position->ResetTimePosition());
    // The position asked for differs from the 3 s just stored, so a method that did apply it would
    // be caught by the next check.
    EXPECT_EQ(0, position->SetTimePosition(9 * SECOND, 1));
    EXPECT_EQ(3 * SECOND, filter->m_rtCurrent.load());
    EXPECT_EQ(0, filter->m_rtSeekStart.load());
    // An empty log shows that SetPositionsInternal was not entered at all, since it logs a line
    // even for requests it skips.
    EXPECT_EQ(0u, LogCapture::Instance().Size());
}

}  // namespace
