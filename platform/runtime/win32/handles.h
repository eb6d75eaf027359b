// The runtime's handle table and the objects HANDLEs name (events, threads,
// files), with the dispatcher that waits use.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "tessaline/platform/win32.h"

#pragma GCC visibility push(hidden)
namespace tl::runtime {

// Anything a HANDLE can name. Objects live as long as a handle or a user
// (a running thread, a call in progress) holds a reference.
class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject &) = delete;
    KernelObject &operator=(const KernelObject &) = delete;
    virtual ~KernelObject() = default;
};

// The lock that guards the signal state of every waitable object and the
// waiter lists. One lock for all objects keeps wait-all atomic.
std::mutex &DispatcherLock();

// An object a wait can be satisfied by.
class WaitableObject : public KernelObject {
public:
    // All four with the dispatcher lock held.
    bool IsSignalledLocked() const { return m_signalled; }
    // A wait that this object satisfied consumes it (auto-reset events reset).
    virtual void ConsumeLocked() {}

    void AddWaiterLocked(std::condition_variable *waiter) { m_waiters.push_back(waiter); }
    void RemoveWaiterLocked(std::condition_variable *waiter);

protected:
    // With the dispatcher lock held; wakes the waiters when set.
    void SetSignalledLocked(bool signalled);

private:
    bool m_signalled = false;
    std::vector<std::condition_variable *> m_waiters;
};

// A new handle for the object; null (last error set) when memory runs out.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object a handle names, or null. Resolves the current-thread pseudo handle.
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
}

}  // namespace tl::runtime
#pragma GCC visibility pop
