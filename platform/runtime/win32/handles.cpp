/*
 * Hands out HANDLE values for shared kernel objects and runs the blocking waits on them. A table
 * maps each value to a shared_ptr; a wait resolves its handles to references first and keeps them
 * until it returns, so an object outlives a CloseHandle made during the wait. The table has its
 * own mutex, while signal state and waiter lists belong to the dispatcher lock. A blocked wait
 * puts its condition variable on the list of each object, and SetSignalledLocked wakes it to test
 * the objects again.
 */
#include "platform/runtime/win32/handles.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>

#include "platform/runtime/win32/thread.h"

namespace tl::runtime {
namespace {

// First handle value; values step by 4 like Windows handles and are never
// reused, so a stale handle fails instead of naming another object.
constexpr uintptr_t kFirstHandleValue = 0x1000;
constexpr uintptr_t kHandleStep = 4;

class HandleTable {
public:
    HANDLE Insert(std::shared_ptr<KernelObject> object)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Stepping comes before the insert, so the first handle is 0x1000 + 4 = 0x1004.
        m_next += kHandleStep;
        m_objects.emplace(m_next, std::move(object));
        return reinterpret_cast<HANDLE>(m_next);
    }

    // Returns a reference of its own, so the object stays alive when another thread closes the
    // handle right after the lock is released.
    std::shared_ptr<KernelObject> Find(HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
        return it == m_objects.end() ? nullptr : it->second;
    }

    // The object leaves the table; it is destroyed outside the table lock.
    std::shared_ptr<KernelObject> Remove(HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_objects.find(reinterpret_cast<uintptr_t>(handle));
        if (it == m_objects.end())
            return nullptr;
        std::shared_ptr<KernelObject> object = std::move(it->second);
        m_objects.erase(it);
        return object;
    }

private:
    std::mutex m_lock;
    uintptr_t m_next = kFirstHandleValue;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> m_objects;
};

// Never destroyed: threads may still use handles while the process exits.
HandleTable &Table()
{
    static HandleTable *table = new HandleTable;
    return *table;
}

}  // namespace

std::mutex &DispatcherLock()
{
    static std::mutex *lock = new std::mutex;
    return *lock;
}

// A waiter that is not listed is ignored, which a registration cut short by lack of memory relies
// on. One call removes one entry, so an object given twice to a wait-any needs two calls, as it
// had two additions.
void WaitableObject::RemoveWaiterLocked(std::condition_variable *waiter)
{
    auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

// Each listed condition variable belongs to one blocked wait, so notify_one is enough for it.
// Waking is only a hint: the wait tests the signal state again under the lock and may find it
// already consumed.
void WaitableObject::SetSignalledLocked(bool signalled)
{
    m_signalled = signalled;
    if (signalled) {
        for (std::condition_variable *waiter : m_waiters)
            waiter->notify_one();
    }
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    try {
        return Table().Insert(std::move(object));
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle)
{
    // The pseudo handle has no table entry, so it must be recognised before the lookup.
    if (handle == CurrentThreadPseudoHandle())
        return CurrentThreadObject();
    return Table().Find(handle);
}

namespace {

// The wait behind WaitForSingleObject and WaitForMultipleObjects, on objects
// already resolved. A satisfied wait consumes its objects under the
// dispatcher lock, so an auto-reset event releases exactly one waiter.
DWORD WaitOnObjects(const std::shared_ptr<WaitableObject> *begin, DWORD count, bool waitAll, DWORD milliseconds)
{
    const std::shared_ptr<WaitableObject> *end = begin + count;
    using Clock = std::chrono::steady_clock;
    const bool infinite = milliseconds == INFINITE;
    // The deadline is fixed once, so repeated wake-ups cannot lengthen the wait. For INFINITE it
    // is not used.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);

    // Lives on this stack frame while the objects hold plain pointers to it, so it has to leave
    // every list before the function returns.
    std::condition_variable waiter;
    bool registered = false;
    bool timedOut = false;
    DWORD result = WAIT_TIMEOUT;

    std::unique_lock<std::mutex> lock(DispatcherLock());
    for (;;) {
        if (waitAll) {
            // Nothing is consumed until all objects are signalled within one hold of the lock, so
            // a wait-all that times out leaves every object as it was.
            const bool all = std::all_of(begin, end, [](const auto &o) { return o->IsSignalledLocked(); });
            if (all) {
                for (auto it = begin; it != end; ++it)
                    (*it)->ConsumeLocked();
                result = WAIT_OBJECT_0;
                break;
            }
        } else {
            // The lowest index wins: with objects 1 and 2 signalled, only object 1 is consumed and
            // the result is WAIT_OBJECT_0 + 1.
            auto it = std::find_if(begin, end, [](const auto &o) { return o->IsSignalledLocked(); });
            if (it != end) {
                (*it)->ConsumeLocked();
                result = WAIT_OBJECT_0 + static_cast<DWORD>(it - begin);
                break;
            }
        }
        // Tested after the objects, so a zero timeout still takes an object that is already
        // signalled, without registering or blocking.
        if (timedOut || milliseconds == 0)
            break;
        if (!registered) {
            registered = true;  // also covers a registration cut short below
            try {
                for (auto it = begin; it != end; ++it)
                    (*it)->AddWaiterLocked(&waiter);
            } catch (const std::bad_alloc &) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                result = WAIT_FAILED;
                break;
            }
        }
        if (infinite)
            waiter.wait(lock);
        else if (waiter.wait_until(lock, deadline) == std::cv_status::timeout)
            timedOut = true;  // look once more before giving up
    }
    // The lock is still held here on every way out of the loop.
    if (registered) {
        for (auto it = begin; it != end; ++it)
            (*it)->RemoveWaiterLocked(&waiter);
    }
    return result;
}

}  // namespace
}  // namespace tl::runtime

using namespace tl::runtime;

EXTERN_C BOOL WINAPI CloseHandle(HANDLE h)
{
    if (h == CurrentThreadPseudoHandle())
        return TRUE;
    std::shared_ptr<KernelObject> object = Table().Remove(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

EXTERN_C DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    try {
        // On the stack: waits are frequent and must not allocate for their handles.
        std::array<std::shared_ptr<WaitableObject>, MAXIMUM_WAIT_OBJECTS> objects;
        for (DWORD i = 0; i < count; ++i) {
            // Null for an unknown handle and also for an object that cannot be waited on; both end
            // as ERROR_INVALID_HANDLE.
            objects[i] = ReferenceHandleAs<WaitableObject>(handles[i]);
            if (!objects[i]) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            // Windows refuses the same object twice in a wait-all.
            if (waitAll && std::find(objects.begin(), objects.begin() + i, objects[i]) != objects.begin() + i) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
        }
        return WaitOnObjects(objects.data(), count, waitAll != FALSE, milliseconds);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
}
