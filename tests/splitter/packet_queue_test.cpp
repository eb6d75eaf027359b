// CPinQueue: first-in first-out order, the end-of-stream marker, the byte
// size through add, remove, merge and clear, the merge rule, ownership of
// the packets, indexed access under the re-entrant lock, and producers,
// consumers and flushes racing on real threads.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/media_type.h"
#include "splitter/packet_queue.h"

namespace {

// A packet that counts the live instances, so tests see which ones the
// queue destroyed.
class CCountedPacket : public Packet {
public:
    // The count rises here and falls in the destructor, which also runs when the queue deletes the
    // object through a Packet pointer, because Packet's destructor is virtual.
    explicit CCountedPacket(std::atomic<int> *live) : m_pLive(live) { ++*m_pLive; }
    ~CCountedPacket() override { --*m_pLive; }

private:
    // Borrowed, not owned: the counter has to outlive the packets that point to it. The tests
    // therefore declare it before the queue, so that it is destroyed after the queue.
    std::atomic<int> *m_pLive;
};

// Byte i is seed + i * 13, cut to 8 bits: Pattern(3, 250) gives 250, 7, 20. Since 13 is odd, the
// sequence repeats only after 256 bytes, so shifted, swapped or lost bytes show up in a
// comparison.
std::vector<BYTE> Pattern(size_t size, BYTE seed)
{
    std::vector<BYTE> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<BYTE>(seed + i * 13);
    return data;
}

// Copies the bytes out, so the result stays valid after the packet grows or is destroyed. An empty
// packet gives an empty vector.
std::vector<BYTE> Contents(const Packet &packet)
{
    return std::vector<BYTE>(packet.GetData(), packet.GetData() + packet.GetCount());
}

// Tests fill this by position, so the field order matters: {10, 0} means size 10 and start 0, and
// the fields left out keep their defaults. A default recipe has a start time and is not
// appendable, so it never merges.
struct PacketRecipe {
    size_t size = 0;
    REFERENCE_TIME start = 0;
    BOOL appendable = FALSE;
    BOOL discontinuity = FALSE;
    bool mediaType = false;
    BYTE seed = 1;
    DWORD track = 0;
};

// Passing a counter yields a CCountedPacket, passing none a plain Packet. The stop time is one
// unit after the start, which lets a test tell the two apart.
std::unique_ptr<Packet> MakePacket(const PacketRecipe &recipe, std::atomic<int> *live = nullptr)
{
    std::unique_ptr<Packet> packet = live ? std::make_unique<CCountedPacket>(live) : std::make_unique<Packet>();
    const std::vector<BYTE> data = Pattern(recipe.size, recipe.seed);
    packet->SetData(data.data(), data.size());
    packet->TrackNumber = recipe.track;
    packet->rtStart = recipe.start;
    // INVALID_TIME is INT64_MIN, so adding 1 to it would produce a valid time; a packet without a
    // start gets no stop either.
    packet->rtStop = recipe.start == Packet::INVALID_TIME ? Packet::INVALID_TIME : recipe.start + 1;
    packet->bSyncPoint = TRUE;
    packet->bAppendable = recipe.appendable;
    packet->bDiscontinuity = recipe.discontinuity;
    if (recipe.mediaType) {
        CMediaType type(&MEDIATYPE_Audio);
        // The packet gets its own allocated copy, which it frees in its destructor; the local type
        // releases its own data at the end of this block.
        packet->pmt = CreateMediaType(&type);
    }
    return packet;
}

// The recipe keeps start 0 and appendable FALSE, so these packets stay separate elements and the
// counts in the tests equal the number of pushes.
std::unique_ptr<Packet> MakeSized(size_t size, DWORD track)
{
    PacketRecipe recipe;
    recipe.size = size;
    recipe.track = track;
    return MakePacket(recipe);
}

constexpr REFERENCE_TIME NO_TIME = Packet::INVALID_TIME;

// ---------------------------------------------------------------------------

TEST(CPinQueueTest, EmptyQueue)
{
    CPinQueue queue;
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.GetByteSize(), 0);
    EXPECT_EQ(queue.GetHead(), nullptr);
    EXPECT_EQ(queue.GetAt(0), nullptr);
    // A caller error that changes nothing.
    EXPECT_EQ(queue.Pop(), nullptr);
    // Pop returns null for an empty queue and also for an end-of-stream marker. Code that needs to
    // tell them apart has to look at the count before popping, under the same lock if other
    // threads use the queue.
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.GetByteSize(), 0);
}

TEST(CPinQueueTest, PacketsComeOutInOrderAndTheByteSizeFollows)
{
    CPinQueue queue;
    queue.Push(MakeSized(100, 1));
    queue.Push(MakeSized(200, 2));
    queue.Push(MakeSized(300, 3));
    EXPECT_EQ(queue.GetCount(), 3);
    EXPECT_EQ(queue.GetByteSize(), 600);

    // Each row holds the state after its own pop: 600 - 100 = 500, then 500 - 200 = 300, then 0.
    const struct {
        int size;
        DWORD track;
        int countAfter;
        int byteSizeAfter;
    } expected[] = {{100, 1, 2, 500}, {200, 2, 1, 300}, {300, 3, 0, 0}};
    for (const auto &e : expected) {
        std::unique_ptr<Packet> packet = queue.Pop();
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->TrackNumber, e.track);
        EXPECT_EQ(packet->GetDataSize(), e.size);
        EXPECT_EQ(queue.GetCount(), e.countAfter);
        EXPECT_EQ(queue.GetByteSize(), e.byteSizeAfter);
    }
}

TEST(CPinQueueTest, EndOfStreamMarkerIsAnElementOfItsOwn)
{
    CPinQueue queue;
    queue.Push(MakeSized(10, 1));
    queue.Push(nullptr);
    queue.Push(MakeSized(20, 2));
    EXPECT_EQ(queue.GetCount(), 3);
    // The marker counts as an element but adds no bytes: three elements, 10 + 20 = 30 bytes.
    EXPECT_EQ(queue.GetByteSize(), 30);
    EXPECT_NE(queue.GetAt(0), nullptr);
    EXPECT_EQ(queue.GetAt(1), nullptr);
    EXPECT_NE(queue.GetAt(2), nullptr);

    std::unique_ptr<Packet> first = queue.Pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->TrackNumber, 1u);
    EXPECT_EQ(queue.GetByteSize(), 20);

    // This null is the marker and not an empty queue: the count drops from 2 to 1 while the byte
    // size stays at 20.
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.GetCount(), 1);
    EXPECT_EQ(queue.GetByteSize(), 20);

    std::unique_ptr<Packet> last = queue.Pop();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->TrackNumber, 2u);
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.GetByteSize(), 0);
}

// Push takes over the pointer without copying the packet, so a raw pointer taken beforehand stays
// good while the packet is queued. Other tests here rely on that to recognise a packet.
TEST(CPinQueueTest, PushedPacketIsTheQueuedObject)
{
    CPinQueue queue;
    std::unique_ptr<Packet> packet = MakeSized(5, 9);
    Packet *raw = packet.get();
    queue.Push(std::move(packet));
    EXPECT_EQ(queue.GetHead(), raw);
    EXPECT_EQ(queue.Pop().get(), raw);
}

// What stands last in the queue before the packet under test is pushed.
enum class Tail { None, Timed, Untimed, Marker };

struct MergeCase {
    const char *name;
    Tail tail;
    // Has an effect only with Tail::Timed; an untimed tail is built with NO_TIME and a marker has
    // no times.
    REFERENCE_TIME tailStart;
    PacketRecipe added;
    bool merges;
};

// Whether a packet joins the tail or is queued on its own, decided by hand
// from the rule: appendable, no discontinuity, no media type, no start time,
// behind a packet with a start time.
TEST(CPinQueueTest, MergeRule)
{
    // Meets all the conditions the rule sets for an added packet: 50 bytes, no start time,
    // appendable, no discontinuity, no media type. Its seed 77 and track 5 differ from the tail's
    // 3 and 2, so mixed-up data or fields would show.
    const PacketRecipe mergeable{50, NO_TIME, TRUE, FALSE, false, 77, 5};
    // Changes one property in a copy of the mergeable recipe, so a case that must not merge has a
    // single reason for it.
    auto with = [&](auto change) {
        PacketRecipe changed = mergeable;
        change(changed);
        return changed;
    };
    // The tails at -1 and INT64_MIN + 1 pin down that only the exact value INVALID_TIME means "no
    // time"; a check for negative times would fail both. The added packet is tested at INT64_MIN +
    // 1 for the same reason.
    const MergeCase cases[] = {
        {"behind a timed packet", Tail::Timed, 0, mergeable, true},
        {"behind a packet at -1", Tail::Timed, -1, mergeable, true},
        {"behind the earliest valid time", Tail::Timed, INT64_MIN + 1, mergeable, true},
        {"into an empty queue", Tail::None, 0, mergeable, false},
        {"behind an untimed packet", Tail::Untimed, NO_TIME, mergeable, false},
        {"behind the end-of-stream marker", Tail::Marker, 0, mergeable, false},
        {"with its discontinuity flag", Tail::Timed, 0, with([](PacketRecipe &s) { s.discontinuity = TRUE; }), false},
        {"with a media type", Tail::Timed, 0, with([](PacketRecipe &s) { s.mediaType = true; }), false},
        {"not appendable", Tail::Timed, 0, with([](PacketRecipe &s) { s.appendable = FALSE; }), false},
        {"with a start time of 0", Tail::Timed, 0, with([](PacketRecipe &s) { s.start = 0; }), false},
        {"with the earliest valid time", Tail::Timed, 0, with([](PacketRecipe &s) { s.start = INT64_MIN + 1; }), false},
        {"empty, behind a timed packet", Tail::Timed, 0, with([](PacketRecipe &s) { s.size = 0; }), true},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> live{0};
        CPinQueue queue;
        // Has to match the head pushed below: MakeSized leaves the seed at its default of 1.
        const std::vector<BYTE> headBytes = Pattern(7, 1);
        const std::vector<BYTE> tailBytes = Pattern(100, 3);
        int countBefore = 0;
        int sizeBefore = 0;
        if (c.tail != Tail::None) {
            // A head that must stay untouched, then the tail under test.
            queue.Push(MakeSized(7, 1));
            // The head plus the tail pushed next, which counts as one element whether it is a
            // packet or the marker.
            countBefore = 2;
            sizeBefore = 7;
            if (c.tail == Tail::Marker) {
                queue.Push(nullptr);
            } else {
                // The tail is not appendable, otherwise an untimed one would merge into the head
                // and the count would be 1. Its discontinuity flag is set to show that only the
                // flag of the added packet blocks a merge.
                PacketRecipe tail{100, c.tailStart, FALSE, TRUE, false, 3, 2};
                if (c.tail == Tail::Untimed)
                    tail = {100, NO_TIME, FALSE, FALSE, false, 3, 2};
                queue.Push(MakePacket(tail));
                sizeBefore += 100;
            }
        }
        ASSERT_EQ(queue.GetCount(), countBefore);
        // Null for an empty queue and also for a marker at the tail; the checks on the old tail
        // below are skipped in both cases.
        Packet *tailBefore = countBefore > 0 ? queue.GetAt(countBefore - 1) : nullptr;

        std::unique_ptr<Packet> added = MakePacket(c.added, &live);
        Packet *addedRaw = added.get();
        queue.Push(std::move(added));

        // The byte size grows by the added bytes whether or not the packet merges: behind a timed
        // tail, 107 + 50 = 157.
        EXPECT_EQ(queue.GetByteSize(), sizeBefore + static_cast<int>(c.added.size));
        if (c.merges) {
            EXPECT_EQ(queue.GetCount(), countBefore);
            // Only the added packet carries the counter, so 0 means that Push copied its bytes
            // into the tail and then deleted it.
            EXPECT_EQ(live.load(), 0) << "the merged packet is destroyed";
            Packet *tail = queue.GetAt(countBefore - 1);
            ASSERT_NE(tail, nullptr);
            // The merge extends the tail object in place, so pointers to that packet survive,
            // though its data buffer may move.
            ASSERT_EQ(tail, tailBefore);
            std::vector<BYTE> expected = tailBytes;
            const std::vector<BYTE> addedBytes = Pattern(c.added.size, c.added.seed);
            expected.insert(expected.end(), addedBytes.begin(), addedBytes.end());
            EXPECT_EQ(Contents(*tail), expected);
            EXPECT_EQ(tail->GetDataSize(), 100 + static_cast<int>(c.added.size));
            // The tail keeps its own times and flags.
            EXPECT_EQ(tail->rtStart, c.tailStart);
            EXPECT_EQ(tail->rtStop, c.tailStart + 1);
            EXPECT_EQ(tail->TrackNumber, 2u);
            EXPECT_TRUE(tail->bDiscontinuity);
            EXPECT_FALSE(tail->bAppendable);
        } else {
            EXPECT_EQ(queue.GetCount(), countBefore + 1);
            EXPECT_EQ(live.load(), 1);
            EXPECT_EQ(queue.GetAt(countBefore), addedRaw);
            if (tailBefore != nullptr) {
                EXPECT_EQ(Contents(*tailBefore), tailBytes);
            }
        }
        if (c.tail != Tail::None) {
            ASSERT_NE(queue.GetHead(), nullptr);
            EXPECT_EQ(Contents(*queue.GetHead()), headBytes);
        }

        // Everything still comes out, with an exact byte size.
        while (queue.GetCount() > 0)
            queue.Pop();
        // A merged tail has to give back its own bytes and the joined ones, 150 in the usual case,
        // or a remainder would stay here.
        EXPECT_EQ(queue.GetByteSize(), 0);
        EXPECT_EQ(live.load(), 0);
    }
}

// The tail keeps its start time of 1000 through each merge, which is why the next appendable
// packet can join it as well.
TEST(CPinQueueTest, RunOfAppendablePacketsMergesIntoTheTimedPacket)
{
    CPinQueue queue;
    queue.Push(MakePacket({40, 1000, FALSE, FALSE, false, 1, 1}));
    std::vector<BYTE> expected = Pattern(40, 1);
    int total = 40;
    for (BYTE i = 0; i < 5; ++i) {
        // Sizes 10, 110, 210, 310 and 410, so the single packet ends at 40 + 1050 = 1090 bytes.
        const size_t size = 10 + i * 100;
        queue.Push(MakePacket({size, NO_TIME, TRUE, FALSE, false, static_cast<BYTE>(50 + i), 1}));
        const std::vector<BYTE> part = Pattern(size, static_cast<BYTE>(50 + i));
        expected.insert(expected.end(), part.begin(), part.end());
        total += static_cast<int>(size);
        EXPECT_EQ(queue.GetCount(), 1);
        EXPECT_EQ(queue.GetByteSize(), total);
    }
    // A timed packet ends the run; an appendable one behind it joins it instead.
    queue.Push(MakePacket({30, 2000, FALSE, FALSE, false, 9, 1}));
    queue.Push(MakePacket({5, NO_TIME, TRUE, FALSE, false, 8, 1}));
    EXPECT_EQ(queue.GetCount(), 2);
    // The 30-byte packet starts a new element and the 5 bytes join that one, not the older packet
    // in front: 1090 + 35 = 1125.
    EXPECT_EQ(queue.GetByteSize(), total + 35);

    std::unique_ptr<Packet> first = queue.Pop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Contents(*first), expected);
    EXPECT_EQ(first->rtStart, 1000);
    EXPECT_EQ(queue.GetByteSize(), 35);
    std::unique_ptr<Packet> second = queue.Pop();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetDataSize(), 35);
    EXPECT_EQ(queue.GetByteSize(), 0);
}

// Capacities worked out by hand: the tail grows with a step of the larger
// of 1024 and its new size, reserved beyond its old capacity.
TEST(CPinQueueTest, MergeGrowsTheTailWithTheLargerOf1024AndItsNewSize)
{
    CPinQueue queue;
    queue.Push(MakePacket({100, 0, FALSE, FALSE, false, 1, 1}));
    // Held across all the pushes below, which is valid because merging only changes the packet's
    // buffer and never replaces the queued object.
    Packet *tail = queue.GetHead();
    ASSERT_NE(tail, nullptr);
    ASSERT_EQ(tail->GetCapacity(), 100u);

    // The rows build on each other: count is the total after adding, and capacity starts from the
    // previous row's. Capacity changes only when the new count exceeds it, so adding 0 bytes
    // leaves both alone.
    const struct {
        size_t added;
        size_t count;
        size_t capacity;
    } steps[] = {
        {50, 150, 1124},     // step 1024: 100 + 1024
        {900, 1050, 1124},   // fits
        {1100, 2150, 3274},  // step 2150: 1124 + 2150
        {0, 2150, 3274},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << "adding " << s.added);
        queue.Push(MakePacket({s.added, NO_TIME, TRUE, FALSE, false, 2, 1}));
        EXPECT_EQ(tail->GetCount(), s.count);
        EXPECT_EQ(tail->GetCapacity(), s.capacity);
        EXPECT_EQ(queue.GetByteSize(), static_cast<int>(s.count));
    }
}

TEST(CPinQueueTest, ClearDestroysThePacketsAndLeavesTheByteSizeToTheOwner)
{
    std::atomic<int> live{0};
    CPinQueue queue;
    queue.Push(MakePacket({100, 0}, &live));
    queue.Push(MakePacket({200, 1}, &live));
    queue.Push(nullptr);
    // The marker is a null entry without an object, so only two packets are alive.
    ASSERT_EQ(live.load(), 2);

    queue.Clear();
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(live.load(), 0);
    // Clear empties the list but does not touch the byte size, so 100 + 200 remains.
    EXPECT_EQ(queue.GetByteSize(), 300);  // the owner resets it
    EXPECT_EQ(queue.Pop(), nullptr);

    // The owner's flush: byte size and list emptied in one locked section.
    queue.Push(MakePacket({64, 2}, &live));
    {
        // Both steps need one lock. A push landing between them would add its bytes to the fresh 0
        // and then lose its packet to Clear, leaving the size too high for good.
        CAutoLock lock(queue.GetLock());
        // Drops 364 bytes: the 300 left by the bare Clear above plus the 64 just pushed.
        queue.SetByteSize(0);
        queue.Clear();
    }
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.GetByteSize(), 0);
    EXPECT_EQ(live.load(), 0);

    // Usable again afterwards.
    queue.Push(MakePacket({8, 3}, &live));
    EXPECT_EQ(queue.GetCount(), 1);
    EXPECT_EQ(queue.GetByteSize(), 8);
}

TEST(CPinQueueTest, DestroyingTheQueueDestroysItsPackets)
{
    std::atomic<int> live{0};
    {
        CPinQueue queue;
        queue.Push(MakePacket({10, 0}, &live));
        // A marker between two packets checks that destruction copes with a null entry and goes on
        // to the packet after it.
        queue.Push(nullptr);
        queue.Push(MakePacket({10, 1}, &live));
        EXPECT_EQ(live.load(), 2);
    }
    EXPECT_EQ(live.load(), 0);
}

TEST(CPinQueueTest, PoppedPacketBelongsToTheCaller)
{
    std::atomic<int> live{0};
    CPinQueue queue;
    queue.Push(MakePacket({10, 0}, &live));
    std::unique_ptr<Packet> packet = queue.Pop();
    // Still alive although it has left the queue: Pop hands over ownership, and the packet dies
    // with the caller's pointer.
    EXPECT_EQ(live.load(), 1);
    packet.reset();
    EXPECT_EQ(live.load(), 0);
}

TEST(CPinQueueTest, GetAtIndexesFromTheHead)
{
    CPinQueue queue;
    for (DWORD track = 0; track < 4; ++track)
        queue.Push(MakeSized(1, track));
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(queue.GetAt(i), nullptr);
        EXPECT_EQ(queue.GetAt(i)->TrackNumber, static_cast<DWORD>(i));
    }
    EXPECT_EQ(queue.GetHead(), queue.GetAt(0));
    // An index past the end, or a negative one, gives null, the same answer as for a marker. A
    // loop bounded by GetCount can therefore take null to mean a marker.
    EXPECT_EQ(queue.GetAt(4), nullptr);
    EXPECT_EQ(queue.GetAt(-1), nullptr);
    EXPECT_EQ(queue.GetAt(INT32_MAX), nullptr);
    EXPECT_EQ(queue.GetCount(), 4);  // peeking takes nothing out
}

// The trimming pattern: one thread holds the lock across reads, a pop and a
// rebase of the remaining packets, re-entering it in every call.
TEST(CPinQueueTest, LockIsReentrantAcrossSeveralOperations)
{
    CPinQueue queue;
    for (REFERENCE_TIME t = 0; t < 4; ++t)
        queue.Push(MakePacket({10, t * 200000}));
    {
        CAutoLock outer(queue.GetLock());
        // A second lock on the same thread would block forever here if the lock were not
        // re-entrant.
        CAutoLock inner(queue.GetLock());
        // The starts are 0, 200000, 400000 and 600000, so three packets go and the last is rebased
        // to 600000 - 400000 = 200000. The count and the null check come before rtStart is read,
        // since the head may be missing or a marker.
        while (queue.GetCount() > 0 && queue.GetHead() != nullptr && queue.GetHead()->rtStart <= 400000)
            queue.Pop();
        for (int i = 0; i < queue.GetCount(); ++i)
            queue.GetAt(i)->rtStart -= 400000;
        // Changing times leaves the byte size alone: one packet of 10 bytes remains.
        EXPECT_EQ(queue.GetByteSize(), 10);
    }
    ASSERT_EQ(queue.GetCount(), 1);
    EXPECT_EQ(queue.GetHead()->rtStart, 200000);
}

// A seeded random sequence of pushes (timed, mergeable, markers), pops and
// owner flushes against a plain model of the list and its byte size.
TEST(CPinQueueTest, ByteSizeStaysExactThroughARandomSequence)
{
    // The timed flag records whether a later packet may join this entry. It stays true after a
    // merge, because the real tail keeps its start time.
    struct ModelEntry {
        bool marker;
        bool timed;
        std::vector<BYTE> bytes;
    };
    // The seed is fixed and the engine's output is defined by the C++ standard, so a failure at a
    // given step can be repeated.
    std::mt19937 random(12345);
    std::deque<ModelEntry> model;
    LONGLONG modelSize = 0;
    CPinQueue queue;

    for (int step = 0; step < 5000; ++step) {
        // About 40 percent of the steps push a packet, 5 percent push a marker, 50 percent pop and
        // 5 percent flush.
        const unsigned action = random() % 100;
        if (action < 40) {
            const size_t size = random() % 3000;
            const BYTE seed = static_cast<BYTE>(random());
            const bool timed = random() % 2 == 0;
            const bool appendable = random() % 2 == 0;
            // A step number is never negative, so it cannot equal NO_TIME. The two flags are drawn
            // separately, so packets that are timed and appendable, or neither, occur too and must
            // not merge.
            queue.Push(MakePacket({size, timed ? REFERENCE_TIME(step) : NO_TIME, appendable, FALSE, false, seed}));
            const std::vector<BYTE> bytes = Pattern(size, seed);
            modelSize += static_cast<LONGLONG>(size);
            // The merge rule restated for the model. Discontinuity and media type are left out
            // because no packet in this test has them.
            if (!timed && appendable && !model.empty() && !model.back().marker && model.back().timed)
                model.back().bytes.insert(model.back().bytes.end(), bytes.begin(), bytes.end());
            else
                model.push_back({false, timed, bytes});
        } else if (action < 45) {
            queue.Push(nullptr);
            model.push_back({true, false, {}});
        } else if (action < 95) {
            CAutoLock lock(queue.GetLock());
            // The count is read first because a null from Pop would not tell an empty queue from a
            // marker.
            if (queue.GetCount() == 0) {
                ASSERT_TRUE(model.empty());
                continue;
            }
            std::unique_ptr<Packet> packet = queue.Pop();
            ASSERT_FALSE(model.empty());
            // A copy, since pop_front destroys the entry while its bytes are still needed for the
            // comparison.
            const ModelEntry expected = model.front();
            model.pop_front();
            if (expected.marker) {
                ASSERT_EQ(packet, nullptr) << "step " << step;
            } else {
                ASSERT_NE(packet, nullptr) << "step " << step;
                ASSERT_EQ(Contents(*packet), expected.bytes) << "step " << step;
                modelSize -= static_cast<LONGLONG>(expected.bytes.size());
            }
        } else {
            CAutoLock lock(queue.GetLock());
            queue.SetByteSize(0);
            queue.Clear();
            model.clear();
            modelSize = 0;
        }
        ASSERT_EQ(queue.GetCount(), static_cast<int>(model.size())) << "step " << step;
        ASSERT_EQ(queue.GetByteSize(), modelSize) << "step " << step;
    }
}

// The byte size counts what GetDataSize reports, so a packet type that
// reports its size differently is counted by its own rule.
TEST(CPinQueueTest, ByteSizeCountsGetDataSize)
{
    struct CHeaderPacket : Packet {
        int GetDataSize() const override { return Packet::GetDataSize() + 16; }
    };
    CPinQueue queue;
    auto packet = std::make_unique<CHeaderPacket>();
    packet->SetCount(100);
    packet->rtStart = 0;
    queue.Push(std::move(packet));
    // 100 bytes of data plus 16 from the override. Counting with GetCount would give 100.
    EXPECT_EQ(queue.GetByteSize(), 116);
    queue.Pop();
    // Pop has to subtract the same 116 that Push added; subtracting the plain byte count would
    // leave 16 behind.
    EXPECT_EQ(queue.GetByteSize(), 0);
}

// ---------------------------------------------------------------------------
// Threads

// Every packet carries its id in each 4-byte group of its data, so the ids
// survive merging: a consumer decodes every popped packet into the ids whose
// bytes it holds.
void FillWithId(Packet &packet, uint32_t id, size_t groups)
{
    // The size is a whole number of ids, so a merge joins complete groups and the reader's 4-byte
    // steps stay aligned with them.
    packet.SetCount(groups * sizeof(id));
    for (size_t g = 0; g < groups; ++g)
        std::memcpy(packet.GetData() + g * sizeof(id), &id, sizeof(id));
}

// Adds one entry per group, not per packet: an unmerged packet with id 7 adds the value 7 eight
// times.
void CollectIds(const Packet &packet, std::vector<uint32_t> *ids)
{
    // Adding to the offset, instead of subtracting from the unsigned count, keeps an empty packet
    // from wrapping around to a huge limit.
    for (size_t offset = 0; offset + sizeof(uint32_t) <= packet.GetCount(); offset += sizeof(uint32_t)) {
        uint32_t id;
        std::memcpy(&id, packet.GetData() + offset, sizeof(id));
        ids->push_back(id);
    }
}

// The number of 4-byte groups of packet id: 1 to 8, known to both sides.
size_t GroupsOf(uint32_t id) { return 1 + id % 8; }

// Each producer ends with one marker, and the consumers stop once all three markers are taken. A
// marker follows all packets of its producer, so when the last one comes out no packet is left in
// the queue.
TEST(CPinQueueThreadTest, ProducersAndConsumersLoseAndDuplicateNothing)
{
    constexpr int PRODUCERS = 3;
    constexpr int CONSUMERS = 3;
    constexpr uint32_t PER_PRODUCER = 2000;
    CPinQueue queue;
    std::atomic<int> markersTaken{0};
    std::atomic<LONGLONG> bytesTaken{0};
    std::atomic<bool> invariantBroken{false};

    std::vector<std::thread> threads;
    for (int p = 0; p < PRODUCERS; ++p) {
        threads.emplace_back([&, p] {
            for (uint32_t i = 0; i < PER_PRODUCER; ++i) {
                // Gives the producers separate id ranges: 0 to 1999, 2000 to 3999 and 4000 to
                // 5999.
                const uint32_t id = static_cast<uint32_t>(p) * PER_PRODUCER + i;
                auto packet = std::make_unique<Packet>();
                FillWithId(*packet, id, GroupsOf(id));
                // Every third packet is an untimed continuation that may merge.
                if (id % 3 == 0) {
                    packet->rtStart = Packet::INVALID_TIME;
                    packet->bAppendable = TRUE;
                } else {
                    packet->rtStart = id;
                }
                queue.Push(std::move(packet));
            }
            queue.Push(nullptr);
        });
    }
    // One list per consumer, created at full size before the threads start, so they can append
    // without a lock and no list moves under them.
    std::vector<std::vector<uint32_t>> taken(CONSUMERS);
    for (int c = 0; c < CONSUMERS; ++c) {
        threads.emplace_back([&, c] {
            while (markersTaken.load() < PRODUCERS) {
                std::unique_ptr<Packet> packet;
                bool gotEntry = false;
                {
                    // The count check and Pop share one lock. Otherwise another consumer could
                    // take the last entry in between, and the null from the empty queue would be
                    // counted as a marker.
                    CAutoLock lock(queue.GetLock());
                    if (queue.GetCount() >= 1) {
                        packet = queue.Pop();
                        gotEntry = true;
                    }
                }
                if (!gotEntry) {
                    std::this_thread::yield();
                    continue;
                }
                if (packet == nullptr) {
                    markersTaken.fetch_add(1);
                    continue;
                }
                // Done outside the lock, as the popped packet belongs to this thread alone.
                bytesTaken.fetch_add(packet->GetDataSize());
                CollectIds(*packet, &taken[c]);
            }
        });
    }
    // An observer that checks, under the lock, that the byte size is the sum
    // of the queued sizes.
    std::atomic<bool> done{false};
    std::thread observer([&] {
        while (!done.load()) {
            // Held for the whole scan, so no push, merge or pop can change the list between adding
            // up the packets and reading the byte size.
            CAutoLock lock(queue.GetLock());
            LONGLONG sum = 0;
            const int count = queue.GetCount();
            for (int i = 0; i < count; ++i) {
                if (Packet *packet = queue.GetAt(i))
                    sum += packet->GetDataSize();
            }
            if (sum != queue.GetByteSize())
                invariantBroken.store(true);
        }
    });
    for (std::thread &thread : threads)
        thread.join();
    // Set only after the producers and consumers have ended, so the observer keeps checking for as
    // long as they run.
    done.store(true);
    observer.join();

    EXPECT_FALSE(invariantBroken.load());
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.GetByteSize(), 0);
    EXPECT_EQ(markersTaken.load(), PRODUCERS);

    std::map<uint32_t, size_t> groupsSeen;
    for (const std::vector<uint32_t> &ids : taken)
        for (uint32_t id : ids)
            ++groupsSeen[id];
    ASSERT_EQ(groupsSeen.size(), static_cast<size_t>(PRODUCERS) * PER_PRODUCER);
    LONGLONG expectedBytes = 0;
    for (uint32_t id = 0; id < PRODUCERS * PER_PRODUCER; ++id) {
        // Fewer groups than expected means lost data, more means duplicated data. Id 10, for
        // example, must appear 1 + 10 % 8 = 3 times, in whichever packet it ended up.
        ASSERT_EQ(groupsSeen[id], GroupsOf(id)) << "packet " << id;
        expectedBytes += static_cast<LONGLONG>(GroupsOf(id) * sizeof(uint32_t));
    }
    // The 6000 ids form 750 runs of 8, each with 1 + 2 + ... + 8 = 36 groups, which makes 27000
    // groups or 108000 bytes.
    EXPECT_EQ(bytesTaken.load(), expectedBytes);
}

// Producers push while another thread repeatedly flushes (byte size to 0
// and clear, under the lock) and a consumer pops: the byte size always
// matches the queued packets, nothing leaks, and every id either came out
// once or was flushed.
TEST(CPinQueueThreadTest, FlushesRacingWithProducersKeepTheByteSizeExact)
{
    constexpr int PRODUCERS = 2;
    constexpr uint32_t PER_PRODUCER = 3000;
    std::atomic<int> live{0};
    CPinQueue queue;
    std::atomic<bool> producing{true};
    std::atomic<bool> invariantBroken{false};
    // Written by the consumer thread alone and read only after it is joined, so it needs no lock.
    std::vector<uint32_t> popped;

    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([&, p] {
            for (uint32_t i = 0; i < PER_PRODUCER; ++i) {
                const uint32_t id = static_cast<uint32_t>(p) * PER_PRODUCER + i;
                auto packet = std::make_unique<CCountedPacket>(&live);
                FillWithId(*packet, id, GroupsOf(id));
                // All packets here are timed and no marker is pushed, so nothing merges and no
                // entry is null. The loops below depend on that when they use GetAt and Pop
                // without a null check.
                packet->rtStart = id;
                queue.Push(std::move(packet));
            }
        });
    }
    std::thread flusher([&] {
        while (producing.load()) {
            CAutoLock lock(queue.GetLock());
            queue.SetByteSize(0);
            queue.Clear();
            // The lock is still held from the reset, so no producer can have pushed in between and
            // both values must be 0.
            if (queue.GetByteSize() != 0 || queue.GetCount() != 0)
                invariantBroken.store(true);
            std::this_thread::yield();
        }
    });
    std::thread consumer([&] {
        while (producing.load()) {
            // One lock covers the sum, the comparison and the pop, so a flush cannot empty the
            // list halfway through the loop.
            CAutoLock lock(queue.GetLock());
            LONGLONG sum = 0;
            for (int i = 0; i < queue.GetCount(); ++i)
                sum += queue.GetAt(i)->GetDataSize();
            if (sum != queue.GetByteSize())
                invariantBroken.store(true);
            if (queue.GetCount() >= 1) {
                std::unique_ptr<Packet> packet = queue.Pop();
                CollectIds(*packet, &popped);
            }
        }
    });
    for (std::thread &thread : producers)
        thread.join();
    // The flusher and the consumer run until all pushes are done. They may stop with packets still
    // queued, which is why the remainder is added up below.
    producing.store(false);
    flusher.join();
    consumer.join();

    EXPECT_FALSE(invariantBroken.load());
    LONGLONG remaining = 0;
    for (int i = 0; i < queue.GetCount(); ++i)
        remaining += queue.GetAt(i)->GetDataSize();
    EXPECT_EQ(queue.GetByteSize(), remaining);
    {
        CAutoLock lock(queue.GetLock());
        queue.SetByteSize(0);
        queue.Clear();
    }
    // All 6000 packets must be gone by now, whether popped, flushed during the run or cleared just
    // above.
    EXPECT_EQ(live.load(), 0);

    std::map<uint32_t, size_t> groupsSeen;
    for (uint32_t id : popped)
        ++groupsSeen[id];
    // Only ids that were popped appear in the map. Which ones were flushed depends on timing, so
    // missing ids are no error, but an id that is present must have its full number of groups.
    for (const auto &[id, groups] : groupsSeen) {
        ASSERT_LT(id, PRODUCERS * PER_PRODUCER);
        EXPECT_EQ(groups, GroupsOf(id)) << "packet " << id << " came out more than once or torn";
    }
}

}  // namespace
