// CAMEvent: a Win32 event object, manual or auto reset, owned for the life of
// the object.
#pragma once

#include "platform/sdk.h"

class CAMEvent {
public:
    // A failure to create the event stores E_OUTOFMEMORY through phr; the
    // object then holds no event and every operation on it fails.
    CAMEvent(BOOL fManualReset = FALSE, HRESULT *phr = nullptr);
    ~CAMEvent();
    CAMEvent(const CAMEvent &) = delete;
    CAMEvent &operator=(const CAMEvent &) = delete;

    operator HANDLE() const { return m_hEvent; }

    void Set();
    void Reset();
    // TRUE when the event was signalled within the timeout (milliseconds).
    BOOL Wait(DWORD dwTimeout = INFINITE);
    // Looks without waiting.
    BOOL Check() { return Wait(0); }

protected:
    HANDLE m_hEvent;
};
