/*
 * Owns one Win32 event handle; if creation fails the handle stays null, Set and Reset then do
 * nothing, and Wait returns FALSE at once.
 */
#include "platform/base/am_event.h"

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT *phr) : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr))
{
    if (!m_hEvent && phr)
        *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent()
{
    if (m_hEvent)
        CloseHandle(m_hEvent);
}

void CAMEvent::Set()
{
    if (m_hEvent)
        SetEvent(m_hEvent);
}

void CAMEvent::Reset()
{
    if (m_hEvent)
        ResetEvent(m_hEvent);
}

BOOL CAMEvent::Wait(DWORD dwTimeout) { return m_hEvent && WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
