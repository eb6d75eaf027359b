// Contract of the runtime's threads: start, suspended start, exit codes,
// waits on thread handles, priorities, ids and handle lifetime.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "tessaline/platform/win32.h"

namespace {

// Runs small thread procedures against the Win32 thread calls and checks what the creator sees
// through the handle. A procedure receives either a plain number or a Gate as its parameter. The
// test fills in exitCode before it creates the thread and sets go to release it; the thread
// reports back through the atomics and, in WaitForGo, through done. The Gate lives on the stack of
// the test, so the test has to wait for the thread or for done before it returns.
struct Gate {
    // Manual reset and initially unset: once set it stays set, so a thread that reaches its wait
    // late still gets through.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> ran{false};
    std::atomic<DWORD> seenId{0};
    // Starts at the error value, so a thread that never stored its priority can't pass the
    // comparison.
    std::atomic<int> seenPriority{THREAD_PRIORITY_ERROR_RETURN};
    // Not atomic: it is written before CreateThread and not changed afterwards.
    DWORD exitCode = 0;
    ~Gate()
    {
        CloseHandle(go);
        CloseHandle(done);
    }
};

// The detour over uintptr_t makes the narrowing from a pointer to 32 bits a legal cast.
DWORD WINAPI ReturnParameter(LPVOID parameter) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter)); }

DWORD WINAPI WaitForGo(LPVOID parameter)
{
    auto *gate = static_cast<Gate *>(parameter);
    gate->ran = true;
    gate->seenId = GetCurrentThreadId();
    WaitForSingleObject(gate->go, INFINITE);
    // Copied to the stack first, because the return below happens after the test may have
    // destroyed the gate.
    const DWORD exitCode = gate->exitCode;
    SetEvent(gate->done);  // the gate may be gone once this is set
    return exitCode;
}

DWORD WINAPI MarkRan(LPVOID parameter)
{
    static_cast<Gate *>(parameter)->ran = true;
    return 0;
}

DWORD WINAPI SetOwnPriority(LPVOID parameter)
{
    auto *gate = static_cast<Gate *>(parameter);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST));
    gate->seenPriority = GetThreadPriority(GetCurrentThread());
    return 0;
}

TEST(RuntimeThread, ExitCodeIsStillActiveWhileRunningThenTheReturnedValue)
{
    Gate gate;
    // Must differ from STILL_ACTIVE (259), or a finished thread would look like a running one.
    gate.exitCode = 1234;
    HANDLE thread = CreateThread(nullptr, 0, WaitForGo, &gate, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // The thread is blocked on go, so this short wait has to run out.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    SetEvent(gate.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 1234u);
    // A finished thread stays signalled.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(RuntimeThread, ParameterReachesTheThreadAndComesBackAsExitCode)
{
    // The last value has its top bit set, which shows that the full 32 bits come back unchanged.
    const DWORD values[] = {0, 7, 0xFFFFFFFEu};
    for (DWORD value : values) {
        HANDLE thread =
            CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(uintptr_t{value}), 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, value);
        CloseHandle(thread);
    }
}

TEST(RuntimeThread, SuspendedThreadRunsOnlyAfterResume)
{
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, MarkRan, &gate, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_FALSE(gate.ran.load());
    EXPECT_EQ(ResumeThread(thread), 1u);  // the previous suspend count
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(gate.ran.load());
    // Resuming a thread that is not suspended is no error: the previous count is simply 0.
    EXPECT_EQ(ResumeThread(thread), 0u);
    CloseHandle(thread);
}

TEST(RuntimeThread, ThreadIdIsReportedAndUnique)
{
    Gate gate;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitForGo, &gate, 0, &id);
    ASSERT_NE(thread, nullptr);
    SetEvent(gate.go);
    // After this wait the thread has certainly stored seenId.
    WaitForSingleObject(thread, INFINITE);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(gate.seenId.load(), id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    CloseHandle(thread);
}

TEST(RuntimeThread, PriorityRoundTripsForEveryValidValue)
{
    const int priorities[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_BELOW_NORMAL,
                              THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                              THREAD_PRIORITY_TIME_CRITICAL};
    Gate gate;
    // Created suspended so that the thread can't finish while its priority is being changed.
    HANDLE thread = CreateThread(nullptr, 0, MarkRan, &gate, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    for (int priority : priorities) {
        SCOPED_TRACE(priority);
        EXPECT_TRUE(SetThreadPriority(thread, priority));
        EXPECT_EQ(GetThreadPriority(thread), priority);
    }
    // Without the resume the endless wait below would never return.
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST(RuntimeThread, InvalidPriorityIsRefusedAndLeavesTheValue)
{
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, MarkRan, &gate, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    // A value other than the default shows that a refused call neither changes the priority nor
    // resets it to normal.
    ASSERT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
    // The valid values are -15, -2 to 2, and 15, so these lie just beside them, plus one far
    // outside.
    for (int bad : {3, -3, 14, 16, -16, 100}) {
        SCOPED_TRACE(bad);
        // Cleared first, so an error left by an earlier call can't satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(thread, bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
    }
    ResumeThread(thread);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST(RuntimeThread, PseudoHandleNamesTheCallingThread)
{
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, SetOwnPriority, &gate, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    EXPECT_EQ(gate.seenPriority.load(), THREAD_PRIORITY_LOWEST);
    // The priority the thread gave itself is still readable through the real handle after it has
    // ended.
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
    CloseHandle(thread);

    // The main thread was not started by CreateThread and has its own value.
    HANDLE self = GetCurrentThread();
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(GetThreadPriority(self), THREAD_PRIORITY_ABOVE_NORMAL);
    // Put back to normal because the tests that follow may run on this same thread.
    EXPECT_TRUE(SetThreadPriority(self, THREAD_PRIORITY_NORMAL));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(self, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(CloseHandle(self));  // closing the pseudo handle does nothing
}

TEST(RuntimeThread, ClosingTheHandleOfARunningThreadLetsItFinish)
{
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, WaitForGo, &gate, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    SetLastError(0);
    DWORD code = 0;
    // The thread still runs, but the closed handle value no longer names it. No handle is created
    // in between that could reuse the value.
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetEvent(gate.go);
    // With the thread handle closed, done is what tells the test that the thread has finished with
    // the gate.
    EXPECT_EQ(WaitForSingleObject(gate.done, INFINITE), WAIT_OBJECT_0);
}

TEST(RuntimeThread, ManyThreadsStartAndAreWaitedForTogether)
{
    // The largest number of handles one WaitForMultipleObjects call accepts.
    constexpr DWORD kThreads = MAXIMUM_WAIT_OBJECTS;
    std::vector<HANDLE> threads;
    for (DWORD i = 0; i < kThreads; ++i) {
        HANDLE t = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(uintptr_t{i}), 0, nullptr);
        ASSERT_NE(t, nullptr);
        threads.push_back(t);
    }
    EXPECT_EQ(WaitForMultipleObjects(kThreads, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
    for (DWORD i = 0; i < kThreads; ++i) {
        // Preset to a value that no thread here returns, since the exit codes run from 0 to 63.
        DWORD code = STILL_ACTIVE;
        EXPECT_TRUE(GetExitCodeThread(threads[i], &code));
        EXPECT_EQ(code, i);
        CloseHandle(threads[i]);
    }
}

TEST(RuntimeThread, WaitAnyOnAnEventAndAThread)
{
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, WaitForGo, &gate, 0, nullptr);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event that is never set comes first, so the result WAIT_OBJECT_0 + 1 proves that the
    // index names the thread.
    const HANDLE handles[] = {never, thread};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 20), WAIT_TIMEOUT);
    SetEvent(gate.go);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    CloseHandle(thread);
    CloseHandle(never);
}

TEST(RuntimeThread, BadArgumentsFail)
{
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // One missing handle and one valid handle of the wrong kind; both must be refused alike.
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), ev}) {
        DWORD code = 0;
        SetLastError(0);
        EXPECT_FALSE(GetExitCodeThread(bad, &code));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_EQ(ResumeThread(bad), static_cast<DWORD>(-1));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(bad, THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(GetThreadPriority(bad), THREAD_PRIORITY_ERROR_RETURN);
    }
    CloseHandle(ev);
}

TEST(RuntimeTime, TickCountAdvancesAtLeastBySleptTime)
{
    constexpr DWORD kSleepMs = 15;
    const DWORD before = GetTickCount();
    Sleep(kSleepMs);
    const DWORD after = GetTickCount();
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFA to 9 gives 15.
    EXPECT_GE(static_cast<DWORD>(after - before), kSleepMs);
    Sleep(0);  // yields and returns
}

}  // namespace
