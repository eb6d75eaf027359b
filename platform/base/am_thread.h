// CAMThread: a worker thread driven by 32-bit requests. A sender's CallWorker
// sets the request, signals the manual-reset request event and blocks until
// the thread's Reply; senders are serialised, so each waits for its own
// reply. The thread start initialises COM on the new thread for the life of
// ThreadProc.
//
// Beside the event, a pending flag in the object tells CheckRequest whether a
// request waits: a thread that looks before every small step of its work
// (a format before each read) then makes no system call for it. The flag and
// the event are set together by the send and cleared together by the reply,
// so both tell the same: a request is seen from its send to its reply, never
// missed and never seen again after the reply. The event stays for the waits
// (GetRequest, and a reader that waits on the request handle to be cancelled).
//
// Ending a thread: either the owner calls Close (which waits for ThreadProc
// to return), or ThreadProc marks itself ended with ClearThreadHandle before
// replying to its last request, so that a new thread may be created at once.
// The operating-system thread of a thread that marked itself ended is joined
// by the next Create, by Close or by the destructor, so the object's memory
// never goes away under a thread that is still finishing.
#pragma once

#include <atomic>

#include "platform/base/am_event.h"
#include "platform/base/crit_sec.h"
#include "platform/sdk.h"

class CAMThread {
public:
    // A failure to create the request events stores E_OUTOFMEMORY through phr.
    explicit CAMThread(HRESULT *phr = nullptr);
    virtual ~CAMThread();
    CAMThread(const CAMThread &) = delete;
    CAMThread &operator=(const CAMThread &) = delete;

    // Starts a new thread running ThreadProc; FALSE while a thread exists or
    // when the thread cannot be created.
    BOOL Create();

    // Sends a request and returns the thread's reply; E_FAIL when no thread exists.
    DWORD CallWorker(DWORD dwParam);

    // For ThreadProc: answers the pending request.
    void Reply(DWORD dwReturnValue);
    // For ThreadProc: waits for a request and returns its parameter.
    DWORD GetRequest();
    // For ThreadProc: whether a request is waiting, without waiting or taking
    // it; its parameter goes to pParam when one is waiting (pParam may be null).
    // Reads the pending flag: no system call.
    BOOL CheckRequest(DWORD *pParam);
    DWORD GetRequestParam() const { return m_dwParam; }
    // The request event: signalled from a send until the reply.
    HANDLE GetRequestHandle() const { return m_EventSend; }

    BOOL ThreadExists() const;

    // Waits for the thread to end and releases it. Never waits for itself
    // when called on the thread.
    void Close();

    // The scheduling priority of the running thread (Win32 THREAD_PRIORITY_*).
    // Safe from any thread; FALSE, or THREAD_PRIORITY_ERROR_RETURN, when no
    // thread exists.
    BOOL SetPriority(int nPriority);
    int GetPriority() const;

    virtual DWORD ThreadProc() = 0;

protected:
    // For ThreadProc only: marks the thread as ended while it is still
    // finishing, so that ThreadExists is FALSE and Create may start a new one.
    // After this the thread must not wait for anything but return promptly.
    void ClearThreadHandle();

private:
    static DWORD WINAPI InitialThreadProc(LPVOID pv);

    // Serialises the senders of CallWorker.
    CCritSec m_AccessLock;
    CAMEvent m_EventSend{TRUE};
    CAMEvent m_EventComplete{FALSE};
    DWORD m_dwParam = 0;
    // Set with m_EventSend from a send to its reply. m_csRequest makes the
    // send's pair of writes and the reply's one step each: a thread that saw
    // the flag may reply before the sender has signalled the event, and the
    // event set after that reply would be a request seen twice.
    std::atomic<bool> m_bRequestPending{false};
    CCritSec m_csRequest;
    DWORD m_dwReturnVal = 0;

    // Serialises Create and Close; guards m_hJoin and m_dwThreadId.
    CCritSec m_csLifetime;
    // The thread's own handle until it is joined and closed.
    HANDLE m_hJoin = nullptr;
    DWORD m_dwThreadId = 0;

    // Guards m_hThread, the stored thread handle: m_hJoin while the thread
    // counts as existing, null once it ended or marked itself ended.
    mutable CCritSec m_csHandle;
    HANDLE m_hThread = nullptr;
};
