// The buffering engine of an output pin: the buffering state entered by
// starvation or after a seek, left once enough packets are queued, and the
// notifications of every change to the graph.
#include "module/log_sink.h"
#include "splitter/base_splitter_filter.h"
#include "splitter/base_splitter_output_pin.h"

namespace {

// Poll period of the seek-buffer thread, and the step of its delay.
constexpr DWORD kSeekBufferPollMs = 30;
constexpr DWORD kSeekBufferDelayStepMs = 10;

}  // namespace

void CBaseSplitterOutputPin::NotifyBuffering(LONG type, LONG value)
{
    m_pSplitter->NotifyEvent(EC_BUFFERING, type, value);
}

// ThreadProc calls this after more empty passes in a row than the enter count. While the flag is
// set, ThreadProc drains nothing, so the queue can fill until DoBuffer has counted enough packets.
void CBaseSplitterOutputPin::StartBuffer()
{
    CAutoLock lock(&m_csBuffer);
    if (m_bBuffering.load())
        return;
    // A buffering that was cut short uses up one start: this call only clears the mark, and the
    // next call buffers again.
    if (m_bPartBuffer.load()) {
        m_bPartBuffer.store(0);
        LogMessage(L"StartBuffer: After part buffer, not start buffer");
        return;
    }
    m_nBufferedPackets.store(0);
    m_bBuffering.store(1);
    LogMessage(L"StartBuffer: Start the buffer");
    NotifyBuffering(BUFFERING_START, 0);
}

void CBaseSplitterOutputPin::StopBuffer()
{
    CAutoLock lock(&m_csBuffer);
    if (!m_bBuffering.load())
        return;
    LogMessage(L"StopBuffer: Stop the buffer");
    m_bBuffering.store(0);
    // Compared before the count is reset below. With a leave count of 50, a stop at 20 packets
    // sets the mark, a stop from DoBuffer at 50 does not.
    if (m_nBufferedPackets.load() < m_pSplitter->m_nBufferLeaveCount.load()) {
        m_bPartBuffer.store(1);
        LogMessage(L"StopBuffer: Is part buffer");
    }
    m_nBufferedPackets.store(0);
    m_nEmptyPasses.store(0);
    // A seek-buffer thread in its delay sees the cleared request at its next step and starts
    // nothing.
    if (m_bSeekBufferRequest.load()) {
        LogMessage(L"StopBuffer: cancel SeekBufferRequest");
        m_bSeekBufferRequest.store(0);
    }
    NotifyBuffering(BUFFERING_STOP, 0);
}

// EnqueuePacket calls this before it pushes an entry, a null one included. Events go out under the
// lock, so they keep the order of the state changes: with a leave count of 3 the graph gets
// packets 1, 2, 3, then the stop.
void CBaseSplitterOutputPin::DoBuffer()
{
    CAutoLock lock(&m_csBuffer);
    if (m_bBuffering.load()) {
        const LONG count = ++m_nBufferedPackets;
        LogMessage(L"DoBuffer: Buffer packet %d", static_cast<int>(count));
        NotifyBuffering(BUFFERING_PACKETS, count);
        // StopBuffer takes m_csBuffer again, which works because a critical section can be
        // re-entered by its owning thread.
        if (count >= m_pSplitter->m_nBufferLeaveCount.load())
            StopBuffer();
    } else if (m_bSeekBufferRequest.load()) {
        LogMessage(L"DoBuffer: but not in buffering, cancel SeekBufferRequest");
        m_bSeekBufferRequest.store(0);
    }
}

void CBaseSplitterOutputPin::ResetBufferCount()
{
    m_nEmptyPasses.store(0);
    m_nBufferedPackets.store(0);
    // Only the count restarts; buffering stays on and must reach the leave count again from 0.
    if (m_bBuffering.load()) {
        LogMessage(L"ResetBufferCount: Notify buffer packet 0");
        NotifyBuffering(BUFFERING_PACKETS, 0);
    }
}

void CBaseSplitterOutputPin::PostSeekBufferRequest()
{
    LogMessage(L"Post a SeekBufferRequest!");
    // The abort mark ends a running delay but leaves the request set, so the delay starts over.
    // With a delay of 300 ms and a second post after 200 ms, buffering starts about 500 ms after
    // the first post.
    if (m_bSeekBufferRequest.load()) {
        LogMessage(L"Have a old SeekBufferRequest, abort it.");
        m_bSeekBufferRequestAbort.store(1);
    }
    m_bSeekBufferRequest.store(1);
    if (!m_hSeekBufferThread) {
        LogMessage(L"No SeekBuffer thread, create it!");
        LogMessage(L"CreateSeekBufferThread");
        // Set before the thread exists, because its loop tests this flag first and would otherwise
        // end at once.
        m_bSeekBufferThreadRunning.store(1);
        m_hSeekBufferThread = CreateThread(nullptr, 0, SeekBufferThreadStart, this, 0, nullptr);
        if (!m_hSeekBufferThread)
            LogMessage(L"CreateSeekBufferThread, create thread failed, last error=%d",
                       static_cast<int>(GetLastError()));
    }
}

DWORD WINAPI CBaseSplitterOutputPin::SeekBufferThreadStart(LPVOID self)
{
    return static_cast<CBaseSplitterOutputPin *>(self)->SeekBufferThreadProc();
}

DWORD CBaseSplitterOutputPin::SeekBufferThreadProc()
{
    LogMessage(L"SeekBufferThreadProc begin");
    while (m_bSeekBufferThreadRunning.load()) {
        if (!m_bSeekBufferRequest.load()) {
            Sleep(kSeekBufferPollMs);
            continue;
        }

        LogMessage(L"Received a SeekBufferRequest!");
        {
            CAutoLock lock(&m_csBuffer);
            if (m_bBuffering.load()) {
                LogMessage(L"Stop buffer by SeekBufferRequest!");
                // Not done through StopBuffer, which would clear the very request being served and
                // could set the part-buffer mark that swallows the next start.
                m_bBuffering.store(0);
                m_nEmptyPasses.store(0);
                m_nBufferedPackets.store(0);
                NotifyBuffering(BUFFERING_STOP_BY_SEEK_REQUEST, 0);
            }
        }

        const LONG delay = m_pSplitter->m_nSeekBufferDelay.load();
        LogMessage(L"Delay %d ms by SeekBufferRequest", static_cast<int>(delay));
        // Whole steps only: 25 ms gives 2 steps, less than 10 ms gives none. The flags are tested
        // before each step, so a stop, cancel or abort cuts the delay short.
        const LONG steps = delay > 0 ? delay / static_cast<LONG>(kSeekBufferDelayStepMs) : 0;
        for (LONG i = 0; i < steps; ++i) {
            if (!m_bSeekBufferThreadRunning.load() || !m_bSeekBufferRequest.load() || m_bSeekBufferRequestAbort.load())
                break;
            Sleep(kSeekBufferDelayStepMs);
        }

        if (!m_bSeekBufferThreadRunning.load()) {
            LogMessage(L"m_bSeekBufferThreadRunning seted, end thread.");
        } else if (m_bSeekBufferRequest.load()) {
            if (m_bSeekBufferRequestAbort.load()) {
                // The newer request stays pending and gets its own delay.
                LogMessage(L"SeekBufferThreadProc delay end by abort, do nothing");
                m_bSeekBufferRequestAbort.store(0);
            } else {
                LogMessage(L"SeekBufferThreadProc delay end, SeekBufferRequest exists, clean request and notify "
                           L"ECTYPE_SEEKBUFFERSTART!");
                m_bSeekBufferRequest.store(0);
                CAutoLock lock(&m_csBuffer);
                // Tested under the lock, as the delivery thread may have started buffering during
                // the delay; starting again would reset its count.
                if (!m_bBuffering.load() && m_pSplitter->m_bDemuxing.load()) {
                    m_nBufferedPackets.store(0);
                    m_bBuffering.store(1);
                    LogMessage(L"SeekBufferThreadProc: Start the buffer");
                    NotifyBuffering(ECTYPE_SEEKBUFFERSTART, 0);
                }
            }
        } else {
            LogMessage(L"SeekBufferThreadProc delay end, SeekBufferRequest canceled, do nothing.");
        }
    }
    LogMessage(L"SeekBufferThreadProc end");
    return 0;
}
