#include "platform/base/am_thread.h"

CAMThread::CAMThread(HRESULT *phr) : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr) {}

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create()
{
    CAutoLock lifetime(&m_csLifetime);
    if (ThreadExists())
        return FALSE;
    // A thread that marked itself ended may still be finishing: join it first.
    Close();

    // Holding the handle lock across the start keeps a thread that ends at
    // once from clearing its handle before it is stored.
    CAutoLock handle(&m_csHandle);
    DWORD threadId = 0;
    HANDLE hThread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, &threadId);
    if (!hThread)
        return FALSE;
    m_hJoin = hThread;
    m_dwThreadId = threadId;
    m_hThread = hThread;
    return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam)
{
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists())
        return static_cast<DWORD>(E_FAIL);
    {
        CAutoLock request(&m_csRequest);
        m_dwParam = dwParam;
        m_bRequestPending.store(true);
        m_EventSend.Set();
    }
    m_EventComplete.Wait();
    return m_dwReturnVal;
}

void CAMThread::Reply(DWORD dwReturnValue)
{
    m_dwReturnVal = dwReturnValue;
    // Cleared before the sender wakes, so that a following send is never lost.
    {
        CAutoLock request(&m_csRequest);
        m_bRequestPending.store(false);
        m_EventSend.Reset();
    }
    m_EventComplete.Set();
}

DWORD CAMThread::GetRequest()
{
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD *pParam)
{
    // The parameter was written before the flag was set.
    if (!m_bRequestPending.load())
        return FALSE;
    if (pParam)
        *pParam = m_dwParam;
    return TRUE;
}

BOOL CAMThread::ThreadExists() const
{
    CAutoLock lock(&m_csHandle);
    return m_hThread != nullptr;
}

void CAMThread::Close()
{
    CAutoLock lifetime(&m_csLifetime);
    if (!m_hJoin)
        return;
    if (GetCurrentThreadId() != m_dwThreadId)
        WaitForSingleObject(m_hJoin, INFINITE);
    {
        CAutoLock handle(&m_csHandle);
        m_hThread = nullptr;
    }
    CloseHandle(m_hJoin);
    m_hJoin = nullptr;
    m_dwThreadId = 0;
}

BOOL CAMThread::SetPriority(int nPriority)
{
    CAutoLock lock(&m_csHandle);
    return m_hThread && SetThreadPriority(m_hThread, nPriority);
}

int CAMThread::GetPriority() const
{
    CAutoLock lock(&m_csHandle);
    return m_hThread ? GetThreadPriority(m_hThread) : THREAD_PRIORITY_ERROR_RETURN;
}

void CAMThread::ClearThreadHandle()
{
    CAutoLock lock(&m_csHandle);
    m_hThread = nullptr;
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv)
{
    const HRESULT hrCoInit = CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
    // After ThreadProc returns the object may already be gone (a thread that
    // marked itself ended): nothing here touches it again.
    const DWORD result = static_cast<CAMThread *>(pv)->ThreadProc();
    if (SUCCEEDED(hrCoInit))
        CoUninitialize();
    return result;
}
