// Win32 events: manual-reset events stay signalled until ResetEvent;
// auto-reset events are consumed by the one wait they satisfy.
#include <memory>

#include "platform/runtime/win32/handles.h"

namespace tl::runtime {
namespace {

class EventObject : public WaitableObject {
public:
    EventObject(bool manualReset, bool initialState) : m_manualReset(manualReset)
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        SetSignalledLocked(initialState);
    }

    void ConsumeLocked() override
    {
        if (!m_manualReset)
            SetSignalledLocked(false);
    }

    void SetSignalled(bool signalled)
    {
        std::lock_guard<std::mutex> lock(DispatcherLock());
        SetSignalledLocked(signalled);
    }

private:
    const bool m_manualReset;
};

// SetEvent and ResetEvent.
BOOL SetEventState(HANDLE h, bool signalled)
{
    auto event = ReferenceHandleAs<EventObject>(h);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    event->SetSignalled(signalled);
    return TRUE;
}

}  // namespace
}  // namespace tl::runtime

using namespace tl::runtime;

// Named events are not shared between callers: each call makes a new event.
EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR)
{
    try {
        return InsertHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

EXTERN_C BOOL WINAPI SetEvent(HANDLE h) { return SetEventState(h, true); }

EXTERN_C BOOL WINAPI ResetEvent(HANDLE h) { return SetEventState(h, false); }
