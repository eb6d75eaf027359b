// The output pin's queue trimming for a memory seek: HaveKeyFrameAfterPosition,
// DropToKeyFrame and DropToTimePosition, with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/log_capture.h"
#include "tests/splitter/output_pin_harness.h"

using namespace pin_test;

namespace {

// One queue entry: a packet (its start, sync point; stop = start + 10 ms),
// a packet without a time, or the end-of-stream marker.
struct Entry {
    // Only TIMED entries end up with their start in the queue: Fill overwrites the times of an
    // UNTIMED entry and pushes a null packet for a MARKER, whose sync is then ignored.
    enum Kind { TIMED, UNTIMED, MARKER } kind = TIMED;
    REFERENCE_TIME start = 0;
    bool sync = true;
};

// Takes milliseconds and stores 100 ns units, so At(40) starts at 400000. That is why positions in
// the tests are written as 40 * MS while the logged numbers are in the larger unit.
Entry At(REFERENCE_TIME ms, bool sync = true) { return Entry{Entry::TIMED, ms * MS, sync}; }
Entry Untimed() { return Entry{Entry::UNTIMED, 0, true}; }
Entry Marker() { return Entry{Entry::MARKER, 0, false}; }

// No test here connects the pins or runs the graph, so the queues change only through the test's
// own calls and can be compared entry by entry.
class TrimmingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        ASSERT_TRUE(graph.Init());
        audio = graph.AddPin(0, {AudioType()});
        video = graph.AddPin(1, {VideoType()}, 1, L"Video");
        ASSERT_NE(audio, nullptr);
        ASSERT_NE(video, nullptr);
        // Creating a pin logs as well, so the log is cleared last and later checks see only what
        // the trimming calls write.
        LogCapture::Instance().Clear();
    }

    // Gives each packet 10 bytes of payload, so byte totals follow from packet counts. It appends
    // to what the queue holds; tests that reuse a pin call EmptyQueue first.
    static void Fill(CHarnessPin *pin, const std::vector<Entry> &entries)
    {
        BYTE first = 1;
        for (const Entry &e : entries) {
            if (e.kind == Entry::MARKER) {
                pin->Push(nullptr);
                continue;
            }
            auto packet = MakePacket(e.start, e.start + 10 * MS, 10, e.sync ? TRUE : FALSE, first);
            // The next packet starts its bytes where this one ended: 1, 11, 21 and so on, wrapping
            // at 256. A marker uses up no values.
            first = static_cast<BYTE>(first + 10);
            if (e.kind == Entry::UNTIMED) {
                // Both times are replaced after the packet is built, so an untimed packet still
                // has its 10 bytes and its sync flag.
                packet->rtStart = Packet::INVALID_TIME;
                packet->rtStop = Packet::INVALID_TIME;
            }
            pin->Push(std::move(packet));
        }
    }

    // The queue as (start, stop) pairs; the marker as (1, 1) and an untimed
    // packet as (INVALID, INVALID).
    static std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> Times(CHarnessPin *pin)
    {
        std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
        // Held over the whole walk, because the count and the indexed entries must belong to the
        // same state of the queue.
        CAutoLock lock(pin->Queue().GetLock());
        for (int i = 0; i < pin->Queue().GetCount(); ++i) {
            const Packet *p = pin->Queue().GetAt(i);
            // (1, 1) cannot be mistaken for a packet from Fill, whose stop is 10 ms after its
            // start, a distance that rebasing keeps.
            times.emplace_back(p ? p->rtStart : 1, p ? p->rtStop : 1);
        }
        return times;
    }

    PinGraph graph;
    CHarnessPin *audio = nullptr;
    CHarnessPin *video = nullptr;
};

using TimeList = std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>>;
constexpr REFERENCE_TIME NO_TIME = Packet::INVALID_TIME;

// The packets at 0, 20 and 40 ms go, since one starting at the position is not after it. The
// packet at 60 ms stays and is moved by the position: 60 - 40 = 20 ms, with its stop at 30 ms.
// Three packets of 10 bytes leave the byte count.
TEST_F(TrimmingTest, DropToTimePositionKeepsPacketsAfterThePositionAndRebasesThem)
{
    Fill(audio, {At(0), At(20), At(40), At(60)});
    const int bytesBefore = audio->QueueSize();

    EXPECT_TRUE(audio->DropToTimePosition(40 * MS));

    EXPECT_EQ(Times(audio), (TimeList{{20 * MS, 30 * MS}}));
    EXPECT_EQ(audio->QueueCount(), 1);
    EXPECT_EQ(audio->QueueSize(), bytesBefore - 30);
}

struct DropToTimeCase {
    const char *name;
    std::vector<Entry> queue;
    REFERENCE_TIME position;
    bool result;
    TimeList after;
};

TEST_F(TrimmingTest, DropToTimePositionCases)
{
    // The result is true only when a timed packet after the position is reached before the marker.
    // The marker ends the dropping and stays queued, yet packets behind it are still rebased: 50 -
    // 10 = 40 ms. Untimed packets are dropped only ahead of the kept packet and are never rebased.
    const std::vector<DropToTimeCase> cases = {
        {"past the last packet empties the queue", {At(0), At(20)}, 100 * MS, false, {}},
        {"marker at the head stops at once", {Marker(), At(50)}, 10 * MS, false, {{1, 1}, {40 * MS, 50 * MS}}},
        {"marker reached after dropping", {At(0), Marker(), At(50)}, 10 * MS, false, {{1, 1}, {40 * MS, 50 * MS}}},
        {"untimed packets at the head go", {Untimed(), At(30)}, 10 * MS, true, {{20 * MS, 30 * MS}}},
        {"untimed packets behind the kept one stay unchanged",
         {At(30), Untimed()},
         10 * MS,
         true,
         {{20 * MS, 30 * MS}, {NO_TIME, NO_TIME}}},
        {"a packet at the position itself goes", {At(10), At(11)}, 10 * MS, true, {{1 * MS, 11 * MS}}},
        {"an empty queue", {}, 0, false, {}},
        {"position before everything keeps all", {At(5), At(6)}, 0, true, {{5 * MS, 15 * MS}, {6 * MS, 16 * MS}}},
    };
    for (const DropToTimeCase &c : cases) {
        SCOPED_TRACE(c.name);
        audio->EmptyQueue();
        Fill(audio, c.queue);
        EXPECT_EQ(audio->DropToTimePosition(c.position), c.result);
        EXPECT_EQ(Times(audio), c.after);
    }
}

TEST_F(TrimmingTest, DropToTimePositionLogsWithThePinPrefix)
{
    graph.splitter->m_rtStart.store(7 * SECOND);
    Fill(audio, {At(0), At(20), At(40), At(60)});
    // With 10000 units to the millisecond, 40 ms is logged as 400000 and the 7 s start as
    // 70000000.
    audio->DropToTimePosition(40 * MS);
    EXPECT_TRUE(
        LogCapture::Instance().Contains(L"A-Input: DropToTimePosition, rtPosition = 400000, m_rtStart = 70000000"));
    EXPECT_TRUE(LogCapture::Instance().Contains(L"A-Input: DropToTimePosition, queue size 4 => 1"));

    LogCapture::Instance().Clear();
    Fill(video, {At(10), At(20)});
    // Position 0 is before both packets, so nothing is dropped, and the size message still appears
    // as 2 => 2. The V comes from the media type, not from the name given to the pin.
    video->DropToTimePosition(0);
    EXPECT_TRUE(LogCapture::Instance().Contains(L"V-Input: DropToTimePosition, queue size 2 => 2"));
}

// Unlike DropToTimePosition, the packet at the given time is kept and becomes time 0. The one at
// 120 ms moves to 120 - 80 = 40 ms, sync point or not.
TEST_F(TrimmingTest, DropToKeyFrameKeepsTheKeyFrameAndRebasesOnIt)
{
    Fill(video, {At(0), At(40, false), At(80), At(120, false)});
    EXPECT_TRUE(video->DropToKeyFrame(80 * MS));
    EXPECT_EQ(Times(video), (TimeList{{0, 10 * MS}, {40 * MS, 50 * MS}}));
    EXPECT_TRUE(LogCapture::Instance().Contains(L"V-Input: DropToKeyFrame, queue size 4 => 2"));
}

TEST_F(TrimmingTest, DropToKeyFrameCases)
{
    struct Case {
        const char *name;
        std::vector<Entry> queue;
        REFERENCE_TIME key;
        bool result;
        TimeList after;
    };
    // The key time has to equal a packet's start: with 50 ms asked for, the packet at 80 ms is
    // dropped too, although it is a later sync point. The marker stops the search with false, but
    // the packet behind it is rebased all the same, from 80 ms to 0.
    const std::vector<Case> cases = {
        {"a key time no packet has empties the queue", {At(0), At(40), At(80)}, 50 * MS, false, {}},
        {"the marker ends the trimming", {At(0), Marker(), At(80)}, 80 * MS, false, {{1, 1}, {0, 10 * MS}}},
        {"untimed packets before the key frame go", {Untimed(), At(30)}, 30 * MS, true, {{0, 10 * MS}}},
        {"the head is the key frame", {At(30), At(60)}, 30 * MS, true, {{0, 10 * MS}, {30 * MS, 40 * MS}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        video->EmptyQueue();
        Fill(video, c.queue);
        EXPECT_EQ(video->DropToKeyFrame(c.key), c.result);
        EXPECT_EQ(Times(video), c.after);
    }
}

TEST_F(TrimmingTest, DropToKeyFrameFirstMessageNamesKeyStartAndCount)
{
    graph.splitter->m_rtStart.store(2 * SECOND);
    Fill(video, {At(0), At(40)});
    // The count in this message is the one before trimming, so it is 2 although one packet is left
    // afterwards.
    video->DropToKeyFrame(40 * MS);
    EXPECT_TRUE(LogCapture::Instance().Contains(
        L"V-Input: DropToKeyFrame, rtKeyFrame = 400000, m_rtStart = 20000000, queue size=2"));
}

// Only the start tells whether a packet has a time: a timed packet's stop is
// rebased whatever it holds, the most negative value included (wrapping).
TEST_F(TrimmingTest, RebaseMovesTheStopOfEveryTimedPacket)
{
    struct Case {
        const char *name;
        CHarnessPin *pin;
        bool keyFrame;
    };
    // Each method gets its own pin, so the second run does not start with packets left by the
    // first.
    for (const Case &c : {Case{"DropToTimePosition", audio, false}, Case{"DropToKeyFrame", video, true}}) {
        SCOPED_TRACE(c.name);
        // Dropped by both methods: 20 ms is not after the position of 30 ms, and it is not the key
        // time of 40 ms.
        c.pin->Push(MakePacket(20 * MS, 30 * MS, 10));
        c.pin->Push(MakePacket(40 * MS, NO_TIME, 10));
        // A stop before its start is moved like any other, giving 10 - 30 = -20 ms in the first
        // run and 10 - 40 = -30 ms in the second.
        c.pin->Push(MakePacket(60 * MS, 10 * MS, 10));
        EXPECT_TRUE(c.keyFrame ? c.pin->DropToKeyFrame(40 * MS) : c.pin->DropToTimePosition(30 * MS));
        const REFERENCE_TIME base = c.keyFrame ? 40 * MS : 30 * MS;
        // NO_TIME - base, in two's complement: the largest value - base + 1.
        const REFERENCE_TIME wrapped = 0x7FFFFFFFFFFFFFFFLL - base + 1;
        EXPECT_EQ(Times(c.pin), (TimeList{{40 * MS - base, wrapped}, {60 * MS - base, 10 * MS - base}}));
    }
}

TEST_F(TrimmingTest, HaveKeyFrameAfterPositionReportsTheFirstLaterSyncPoint)
{
    // For a position of 1 s, 500 ms is too early and 1500 ms is no sync point, which leaves index
    // 2 at 2 s. The sync point at 3 s is not reported because the first match wins.
    Fill(video, {At(500), At(1500, false), At(2000), At(3000)});
    REFERENCE_TIME key = -1;
    EXPECT_TRUE(video->HaveKeyFrameAfterPosition(SECOND, &key));
    EXPECT_EQ(key, 2 * SECOND);
    EXPECT_TRUE(LogCapture::Instance().Contains(L"V-Input: HaveKeyFrameAfterPosition called! rtPosition = 10000000"));
    EXPECT_TRUE(LogCapture::Instance().Contains(
        L"V-Input: HaveKeyFrameAfterPosition, rtPosition = 10000000, index = 2, rtStart = 20000000"));
    // The queue is only looked at.
    EXPECT_EQ(video->QueueCount(), 4);
}

TEST_F(TrimmingTest, HaveKeyFrameAfterPositionCases)
{
    struct Case {
        const char *name;
        std::vector<Entry> queue;
        bool result;
        REFERENCE_TIME key;
    };
    // Later means strictly later, so a sync point exactly at 1 s does not count. The marker does
    // not end this search as it ends the two trimming methods. Where nothing is found, the key
    // must still read -1, the value set before the call.
    const std::vector<Case> cases = {
        {"the only sync point is at the position", {At(500, false), At(1000), At(1500, false)}, false, -1},
        {"marker and untimed packets are skipped", {Marker(), Untimed(), At(1200)}, true, 1200 * MS},
        {"nothing after the position", {At(100), At(900)}, false, -1},
        {"an empty queue", {}, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        video->EmptyQueue();
        Fill(video, c.queue);
        REFERENCE_TIME key = -1;
        EXPECT_EQ(video->HaveKeyFrameAfterPosition(SECOND, &key), c.result);
        EXPECT_EQ(key, c.key);
    }
}

}  // namespace
