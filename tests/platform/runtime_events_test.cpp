// Contract of the runtime's events, waits and handle lifetime.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tessaline/platform/win32.h"

namespace {

// Checks manual-reset and auto-reset events, single and multiple waits on them, and the errors
// given for handles that are closed or were never valid. Most checks rest on one rule: a
// successful wait consumes the signal of an auto-reset event but leaves a manual-reset one set.
// Polling an event is itself such a wait, so the order of the checks matters. The threaded tests
// join their threads before reading results, and the short timeout is used where a wait should
// give up or return at once.
constexpr DWORD kShortWaitMs = 20;

// Uses EXPECT rather than ASSERT because a fatal assertion can only return from a void function.
// The caller owns the handle and has to close it.
HANDLE NewEvent(bool manualReset, bool initialState)
{
    HANDLE h = CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr);
    EXPECT_NE(h, nullptr);
    return h;
}

// Polls with a zero timeout. On an auto-reset event a true result also takes the signal, so a
// second call returns false until the event is set again.
bool IsSignalled(HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

TEST(RuntimeEvent, ManualResetStaysSignalledUntilReset)
{
    HANDLE ev = NewEvent(true, false);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    // Would hang here if the wait before it had consumed the signal.
    EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, kShortWaitMs), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, kShortWaitMs), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(ev));
}

TEST(RuntimeEvent, InitialStateIsHonoured)
{
    HANDLE manual = NewEvent(true, true);
    HANDLE automatic = NewEvent(false, true);
    EXPECT_TRUE(IsSignalled(manual));
    EXPECT_TRUE(IsSignalled(manual));
    EXPECT_TRUE(IsSignalled(automatic));
    // The check just before took the initial signal.
    EXPECT_FALSE(IsSignalled(automatic));
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST(RuntimeEvent, AutoResetIsConsumedByOneWait)
{
    HANDLE ev = NewEvent(false, false);
    ASSERT_TRUE(SetEvent(ev));
    ASSERT_TRUE(SetEvent(ev));  // setting twice does not count twice
    EXPECT_EQ(WaitForSingleObject(ev, kShortWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(ev));
    // A reset discards a signal that nobody has waited for yet.
    ASSERT_TRUE(ResetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    CloseHandle(ev);
}

// Each SetEvent on an auto-reset event with waiters releases exactly one of
// them: after N sets for N waiters nobody is left waiting and the event is
// not left signalled.
TEST(RuntimeEvent, AutoResetReleasesExactlyOneWaiterPerSet)
{
    constexpr int kWaiters = 4;
    HANDLE ev = NewEvent(false, false);
    std::mutex lock;
    std::condition_variable changed;
    // Both counters are guarded by lock, and changed is notified after each update.
    int waiting = 0;
    int released = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&] {
            {
                std::lock_guard<std::mutex> guard(lock);
                ++waiting;
            }
            changed.notify_all();
            // A thread is counted as waiting slightly before it really waits. That does no harm: a
            // signal set in between stays until some thread takes it.
            EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
            {
                std::lock_guard<std::mutex> guard(lock);
                ++released;
            }
            changed.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return waiting == kWaiters; });
    }
    for (int i = 1; i <= kWaiters; ++i) {
        ASSERT_TRUE(SetEvent(ev));
        std::unique_lock<std::mutex> guard(lock);
        // Holds back the next set until this one has released a thread. Two sets in a row could
        // merge into one signal, leaving a waiter blocked for good and the joins below stuck.
        changed.wait(guard, [&] { return released >= i; });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(released, kWaiters);
    EXPECT_FALSE(IsSignalled(ev));
    CloseHandle(ev);
}

TEST(RuntimeEvent, ManualResetReleasesAllWaiters)
{
    constexpr int kWaiters = 4;
    HANDLE ev = NewEvent(true, false);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i)
        threads.emplace_back([&] {
            EXPECT_EQ(WaitForSingleObject(ev, INFINITE), WAIT_OBJECT_0);
            ++released;
        });
    // Some threads may not have reached their wait yet. The event stays signalled, so late ones
    // pass as well.
    ASSERT_TRUE(SetEvent(ev));
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(released.load(), kWaiters);
    EXPECT_TRUE(IsSignalled(ev));
    CloseHandle(ev);
}

TEST(RuntimeEvent, HandleWorksFromAnyThread)
{
    HANDLE ev = nullptr;
    std::thread creator([&] { ev = NewEvent(false, false); });
    creator.join();
    // The setter has ended before the waiter starts, so the signal has to outlive the thread that
    // set it.
    std::thread setter([&] { EXPECT_TRUE(SetEvent(ev)); });
    setter.join();
    // Starts as a failure value, so a result that was never written cannot pass.
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(ev, INFINITE); });
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    std::thread closer([&] { EXPECT_TRUE(CloseHandle(ev)); });
    closer.join();
}

TEST(RuntimeEvent, FunctionsRefuseHandlesThatAreNotEvents)
{
    HANDLE ev = NewEvent(true, false);
    ASSERT_TRUE(CloseHandle(ev));
    // Covers null, a handle that was valid until it was closed, the invalid handle constant and an
    // arbitrary number.
    const HANDLE bad[] = {nullptr, ev, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345)};
    for (HANDLE h : bad) {
        // Cleared before each call so that the error read afterwards cannot be left over from the
        // previous one.
        SetLastError(0);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(RuntimeHandle, CloseHandleTwiceFailsTheSecondTime)
{
    HANDLE ev = NewEvent(true, false);
    EXPECT_TRUE(CloseHandle(ev));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(ev));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(RuntimeHandle, HandlesAreDistinct)
{
    HANDLE a = NewEvent(true, false);
    HANDLE b = NewEvent(true, false);
    EXPECT_NE(a, b);
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
    // Signalling one event must not show on the other, which proves more than different handle
    // values do.
    ASSERT_TRUE(SetEvent(a));
    EXPECT_FALSE(IsSignalled(b));
    CloseHandle(a);
    CloseHandle(b);
}

class RuntimeWaitMultiple : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i)
            m_auto[i] = NewEvent(false, false);
    }
    void TearDown() override
    {
        for (HANDLE h : m_auto)
            CloseHandle(h);
    }
    // Three auto-reset events, unsignalled at the start of each test and closed after it. Tests
    // that make further events close those themselves.
    HANDLE m_auto[3] = {};
};

TEST_F(RuntimeWaitMultiple, WaitAnyReturnsLowestSignalledIndexAndConsumesOnlyIt)
{
    SetEvent(m_auto[1]);
    SetEvent(m_auto[2]);
    // With 1 and 2 set, the first call returns index 1 and takes only that signal, the second
    // returns index 2, and the third finds nothing left.
    EXPECT_EQ(WaitForMultipleObjects(3, m_auto, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(IsSignalled(m_auto[1]));
    EXPECT_EQ(WaitForMultipleObjects(3, m_auto, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, m_auto, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(RuntimeWaitMultiple, WaitAnyTimesOutWhenNothingIsSignalled)
{
    EXPECT_EQ(WaitForMultipleObjects(3, m_auto, FALSE, kShortWaitMs), WAIT_TIMEOUT);
}

TEST_F(RuntimeWaitMultiple, WaitAnyWakesWhenAnotherThreadSignals)
{
    DWORD result = WAIT_FAILED;
    // The set below may come before or after this wait begins. Both orders give the same result,
    // because the signal stays until it is consumed.
    std::thread waiter([&] { result = WaitForMultipleObjects(3, m_auto, FALSE, INFINITE); });
    SetEvent(m_auto[2]);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 2);
    EXPECT_FALSE(IsSignalled(m_auto[2]));
}

TEST_F(RuntimeWaitMultiple, WaitAllConsumesNothingUntilAllAreSignalled)
{
    SetEvent(m_auto[0]);
    SetEvent(m_auto[2]);
    // Event 1 is not set, so the wait cannot complete.
    EXPECT_EQ(WaitForMultipleObjects(3, m_auto, TRUE, kShortWaitMs), WAIT_TIMEOUT);
    // The partial wait left the signalled events as they were.
    EXPECT_TRUE(IsSignalled(m_auto[0]));
    EXPECT_TRUE(IsSignalled(m_auto[2]));
}

TEST_F(RuntimeWaitMultiple, WaitAllConsumesEveryAutoResetEventAndLeavesManualOnes)
{
    HANDLE manual = NewEvent(true, true);
    // The manual event sits between the two automatic ones, so the wait has to treat each handle
    // by its own kind.
    const HANDLE handles[] = {m_auto[0], manual, m_auto[1]};
    SetEvent(m_auto[0]);
    SetEvent(m_auto[1]);
    // A completed wait-all reports WAIT_OBJECT_0 and not the index of some event.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(IsSignalled(m_auto[0]));
    EXPECT_FALSE(IsSignalled(m_auto[1]));
    EXPECT_TRUE(IsSignalled(manual));
    CloseHandle(manual);
}

TEST_F(RuntimeWaitMultiple, WaitAllCompletesWhenTheLastEventIsSetElsewhere)
{
    SetEvent(m_auto[0]);
    SetEvent(m_auto[1]);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForMultipleObjects(3, m_auto, TRUE, INFINITE); });
    // Whichever side runs first, the wait can complete only once this third signal is there.
    SetEvent(m_auto[2]);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    for (HANDLE h : m_auto)
        EXPECT_FALSE(IsSignalled(h));
}

TEST_F(RuntimeWaitMultiple, CompetingWaitersNeverShareAnAutoResetSignal)
{
    constexpr int kRounds = 200;
    std::atomic<int> consumed{0};
    HANDLE stop = NewEvent(true, false);
    auto worker = [&] {
        // The stop event comes first, so once it is set the wait returns WAIT_OBJECT_0 and the
        // loop ends. A return of WAIT_OBJECT_0 + 1 means this worker took the signal.
        const HANDLE handles[] = {stop, m_auto[0]};
        while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
            ++consumed;
    };
    std::thread a(worker), b(worker);
    for (int i = 0; i < kRounds; ++i) {
        SetEvent(m_auto[0]);
        // The next round starts after the signal was taken, so no set is lost by coalescing.
        while (consumed.load() < i + 1)
            Sleep(0);
    }
    // Set only after all rounds were counted. Being manual-reset, it ends both workers.
    SetEvent(stop);
    a.join();
    b.join();
    // A signal handed to both workers would push the count above 200.
    EXPECT_EQ(consumed.load(), kRounds);
    CloseHandle(stop);
}

TEST_F(RuntimeWaitMultiple, WaitAnyAcceptsTheSameHandleTwice)
{
    const HANDLE twice[] = {m_auto[0], m_auto[0]};
    SetEvent(m_auto[0]);
    // Both entries are signalled, so the lower index, 0, is reported.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

// One row of the table of refused waits. The flags say how the handle array or the call is
// spoiled, and error is the last error expected.
struct BadWait {
    const char *what;
    DWORD count;
    bool nullArray;
    bool waitAll;
    bool duplicate;
    bool closedHandle;
    DWORD error;
};

TEST_F(RuntimeWaitMultiple, BadArgumentsFail)
{
    const BadWait cases[] = {
        {"no handles", 0, false, false, false, false, ERROR_INVALID_PARAMETER},
        {"too many handles", MAXIMUM_WAIT_OBJECTS + 1, false, false, false, false, ERROR_INVALID_PARAMETER},
        {"null array", 2, true, false, false, false, ERROR_INVALID_PARAMETER},
        {"same handle twice in wait-all", 2, false, true, true, false, ERROR_INVALID_PARAMETER},
        {"closed handle", 2, false, false, false, true, ERROR_INVALID_HANDLE},
    };
    for (const BadWait &c : cases) {
        SCOPED_TRACE(c.what);
        // One entry more than the limit, so the oversized count is still backed by real handles.
        // Every slot starts as the same event, which is the duplicate case; the other rows replace
        // slot 1.
        std::vector<HANDLE> handles(MAXIMUM_WAIT_OBJECTS + 1, m_auto[0]);
        if (!c.duplicate)
            handles[1] = m_auto[1];
        HANDLE closed = nullptr;
        if (c.closedHandle) {
            // Slot 0 holds a signalled event in this case, yet the closed handle in slot 1 has to
            // fail the whole wait.
            closed = NewEvent(true, true);
            CloseHandle(closed);
            handles[1] = closed;
        }
        // Both events are signalled, so a wait wrongly accepted would return at once and take a
        // signal. The checks at the end of the loop consume both again, and each case starts
        // alike.
        SetEvent(m_auto[0]);
        SetEvent(m_auto[1]);
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.nullArray ? nullptr : handles.data(), c.waitAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
        // A refused wait consumed nothing.
        EXPECT_TRUE(IsSignalled(m_auto[0]));
        EXPECT_TRUE(IsSignalled(m_auto[1]));
    }
}

}  // namespace
