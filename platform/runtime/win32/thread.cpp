// CreateThread over detached pthreads. The thread object is shared by the
// handle table and the running thread, so closing the handle of a running
// thread only drops the handle's reference; the thread finishes on its own.
// Priorities are recorded per thread, not applied: raising a thread's
// scheduling priority again after lowering it needs privileges on Linux.
#include "platform/runtime/win32/thread.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tl::runtime {
namespace {

// The counter starts at 0 and moves by this step, so ids begin at 4 and 0 can mean "no id yet" in
// t_threadId.
constexpr DWORD kThreadIdStep = 4;
// All ones in a DWORD, which cannot be mistaken for the 0 or 1 that a successful Resume returns.
constexpr DWORD kResumeFailed = static_cast<DWORD>(-1);

// One started thread as seen through its handles. It must be owned by a shared_ptr, because
// CurrentThreadObject turns the raw t_self back into a counted reference. The suspend count, exit
// code and signalled state change under the dispatcher lock.
class ThreadObject : public WaitableObject, public std::enable_shared_from_this<ThreadObject> {
public:
    ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD id, bool suspended)
        : m_start(start), m_parameter(parameter), m_id(id), m_suspendCount(suspended ? 1 : 0)
    {
    }

    DWORD Id() const { return m_id; }

    void Run();
    DWORD Resume();
    DWORD ExitCode()
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        return m_exitCode;
    }

    // Atomic because SetThreadPriority and GetThreadPriority reach it from other threads without
    // taking the dispatcher lock.
    std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};

private:
    const LPTHREAD_START_ROUTINE m_start;
    const LPVOID m_parameter;
    const DWORD m_id;
    // Guarded by the dispatcher lock.
    DWORD m_suspendCount;
    // Holds STILL_ACTIVE (259) until Run stores the routine's result, so a routine that itself
    // returns 259 looks unfinished to GetExitCodeThread.
    DWORD m_exitCode = STILL_ACTIVE;
    // Only the object's own thread waits here, in Run, so a single notify is enough.
    std::condition_variable m_resumed;
};

std::atomic<DWORD> g_lastThreadId{0};
// Set by Run for started threads, and on the first GetCurrentThreadId call for others.
thread_local DWORD t_threadId = 0;
// Does not own the object: ThreadMain's reference keeps it alive while this is set, and Run clears
// it before that reference goes.
thread_local ThreadObject *t_self = nullptr;
// Priority of a thread that CreateThread did not start (the main thread).
thread_local int t_foreignPriority = THREAD_PRIORITY_NORMAL;

// fetch_add returns the value before the addition, so the step is added again: the first caller
// gets 4, the next 8, even when they race.
DWORD NewThreadId() { return g_lastThreadId.fetch_add(kThreadIdStep) + kThreadIdStep; }

// Runs on the new thread. The thread-locals are set first so that the start routine already sees
// its own id and object.
void ThreadObject::Run()
{
    t_self = this;
    t_threadId = m_id;
    {
        std::unique_lock<std::mutex> lock(DispatcherLock());
        // Testing the count under the lock means a Resume that came before this wait is not
        // missed, and a spurious wake-up goes back to sleep.
        m_resumed.wait(lock, [this] { return m_suspendCount == 0; });
    }
    // Called with the dispatcher lock released, since the routine may itself resume threads or
    // read exit codes, which take that lock.
    const DWORD exitCode = m_start(m_parameter);
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        // The code is stored before signalling, in the same locked section, so whoever sees the
        // thread signalled reads the final code and not STILL_ACTIVE.
        m_exitCode = exitCode;
        SetSignalledLocked(true);
    }
    t_self = nullptr;
}

// Returns the count before the call: 1 for the call that lets a suspended thread start, 0 for a
// thread already running.
DWORD ThreadObject::Resume()
{
    std::lock_guard<std::mutex> lock(DispatcherLock());
    const DWORD previous = m_suspendCount;
    // The test for zero keeps an extra resume from wrapping the unsigned count, which would break
    // the predicate in Run.
    if (previous > 0 && --m_suspendCount == 0)
        m_resumed.notify_one();
    return previous;
}

void *ThreadMain(void *argument)
{
    // Take over the reference CreateThread handed in: it keeps the object alive until the thread ends.
    std::unique_ptr<std::shared_ptr<ThreadObject>> handedIn(static_cast<std::shared_ptr<ThreadObject> *>(argument));
    std::shared_ptr<ThreadObject> self = std::move(*handedIn);
    // Frees the heap holder now rather than after Run, which lasts as long as the thread does.
    handedIn.reset();
    self->Run();
    return nullptr;
}

// Accepts just the named levels; a number between them, such as 3, is refused.
bool IsValidPriority(int priority)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
        return true;
    default:
        return false;
    }
}

// Such a thread has no ThreadObject to look up, so the calls below answer for it from thread-local
// or fixed values.
bool IsForeignCurrentThread(HANDLE h) { return h == CurrentThreadPseudoHandle() && !t_self; }

}  // namespace

std::shared_ptr<KernelObject> CurrentThreadObject() { return t_self ? t_self->shared_from_this() : nullptr; }

}  // namespace tl::runtime

using namespace tl::runtime;

EXTERN_C HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                    LPVOID parameter, DWORD flags, LPDWORD threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        const DWORD id = NewThreadId();
        auto thread = std::make_shared<ThreadObject>(start, parameter, id, (flags & CREATE_SUSPENDED) != 0);
        HANDLE handle = InsertHandle(thread);
        if (!handle)
            return nullptr;
        // pthread_create passes a single raw pointer, so the new thread's own reference travels in
        // a heap-allocated shared_ptr.
        auto handedIn = std::make_unique<std::shared_ptr<ThreadObject>>(thread);

        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // Only ever enlarge the stack: a small request must not starve instrumented builds.
        size_t defaultSize = 0;
        pthread_attr_getstacksize(&attr, &defaultSize);
        if (stackSize > defaultSize)
            pthread_attr_setstacksize(&attr, stackSize);
        pthread_t native;
        // Passes get() and not release(), so on failure the unique_ptr still frees the holder.
        const int rc = pthread_create(&native, &attr, ThreadMain, handedIn.get());
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            CloseHandle(handle);
            // Set after CloseHandle so that nothing that call does to the last error can replace
            // this code.
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        handedIn.release();  // now owned by the new thread
        if (threadId)
            *threadId = id;
        return handle;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

EXTERN_C DWORD WINAPI ResumeThread(HANDLE h)
{
    // A thread that is making this call is not suspended, so its previous count is 0.
    if (IsForeignCurrentThread(h))
        return 0;
    auto thread = ReferenceHandleAs<ThreadObject>(h);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return kResumeFailed;
    }
    return thread->Resume();
}

EXTERN_C BOOL WINAPI GetExitCodeThread(HANDLE h, LPDWORD exitCode)
{
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (IsForeignCurrentThread(h)) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto thread = ReferenceHandleAs<ThreadObject>(h);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = thread->ExitCode();
    return TRUE;
}

EXTERN_C BOOL WINAPI SetThreadPriority(HANDLE h, int priority)
{
    if (!IsValidPriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (IsForeignCurrentThread(h)) {
        t_foreignPriority = priority;
        return TRUE;
    }
    auto thread = ReferenceHandleAs<ThreadObject>(h);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    thread->m_priority.store(priority);
    return TRUE;
}

EXTERN_C int WINAPI GetThreadPriority(HANDLE h)
{
    if (IsForeignCurrentThread(h))
        return t_foreignPriority;
    auto thread = ReferenceHandleAs<ThreadObject>(h);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return thread->m_priority.load();
}

EXTERN_C HANDLE WINAPI GetCurrentThread(void) { return CurrentThreadPseudoHandle(); }

EXTERN_C DWORD WINAPI GetCurrentThreadId(void)
{
    if (t_threadId == 0)
        t_threadId = NewThreadId();
    return t_threadId;
}

EXTERN_C void WINAPI Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    // Treated apart because as a plain count it would end after about 49.7 days.
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Milliseconds on the monotonic clock, so setting the system time does not disturb it: 2 s and
// 500000000 ns give 2500. The cast keeps the low 32 bits, which wrap about every 49.7 days;
// intervals should be taken by unsigned DWORD subtraction.
EXTERN_C DWORD WINAPI GetTickCount(void)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}
