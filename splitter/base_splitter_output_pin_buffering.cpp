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

} // namespace

void CBaseSplitterOutputPin::NotifyBuffering(LONG type, LONG value)
{
    m_pSplitter->NotifyEvent(EC_BUFFERING, type, value);
}

void CBaseSplitterOutputPin::StartBuffer()
{
    CAutoLock lock(&m_csBuffer);
    if (m_bBuffering)
        return;
    if (m_bPartBuffer) {
        m_bPartBuffer = 0;
        LogMessage(L"StartBuffer: After part buffer, not start buffer");
        return;
    }
    m_nBufferedPackets = 0;
    m_bBuffering = 1;
    LogMessage(L"StartBuffer: Start the buffer");
    NotifyBuffering(BUFFERING_START, 0);
}

void CBaseSplitterOutputPin::StopBuffer()
{
    CAutoLock lock(&m_csBuffer);
    if (!m_bBuffering)
        return;
    LogMessage(L"StopBuffer: Stop the buffer");
    m_bBuffering = 0;
    if (m_nBufferedPackets < m_pSplitter->m_nBufferLeaveCount) {
        m_bPartBuffer = 1;
        LogMessage(L"StopBuffer: Is part buffer");
    }
    m_nBufferedPackets = 0;
    m_nEmptyPasses = 0;
    if (m_bSeekBufferRequest) {
        LogMessage(L"StopBuffer: cancel SeekBufferRequest");
        m_bSeekBufferRequest = 0;
    }
    NotifyBuffering(BUFFERING_STOP, 0);
}

void CBaseSplitterOutputPin::DoBuffer()
{
    CAutoLock lock(&m_csBuffer);
    if (m_bBuffering) {
        const LONG count = ++m_nBufferedPackets;
        LogMessage(L"DoBuffer: Buffer packet %d", static_cast<int>(count));
        NotifyBuffering(BUFFERING_PACKETS, count);
        if (count >= m_pSplitter->m_nBufferLeaveCount)
            StopBuffer();
    } else if (m_bSeekBufferRequest) {
        LogMessage(L"DoBuffer: but not in buffering, cancel SeekBufferRequest");
        m_bSeekBufferRequest = 0;
    }
}

void CBaseSplitterOutputPin::ResetBufferCount()
{
    m_nEmptyPasses = 0;
    m_nBufferedPackets = 0;
    if (m_bBuffering) {
        LogMessage(L"ResetBufferCount: Notify buffer packet 0");
        NotifyBuffering(BUFFERING_PACKETS, 0);
    }
}

void CBaseSplitterOutputPin::PostSeekBufferRequest()
{
    LogMessage(L"Post a SeekBufferRequest!");
    if (m_bSeekBufferRequest) {
        LogMessage(L"Have a old SeekBufferRequest, abort it.");
        m_bSeekBufferRequestAbort = 1;
    }
    m_bSeekBufferRequest = 1;
    if (!m_hSeekBufferThread) {
        LogMessage(L"No SeekBuffer thread, create it!");
        LogMessage(L"CreateSeekBufferThread");
        m_bSeekBufferThreadRunning = 1;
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
    while (m_bSeekBufferThreadRunning) {
        if (!m_bSeekBufferRequest) {
            Sleep(kSeekBufferPollMs);
            continue;
        }

        LogMessage(L"Received a SeekBufferRequest!");
        {
            CAutoLock lock(&m_csBuffer);
            if (m_bBuffering) {
                LogMessage(L"Stop buffer by SeekBufferRequest!");
                m_bBuffering = 0;
                m_nEmptyPasses = 0;
                m_nBufferedPackets = 0;
                NotifyBuffering(BUFFERING_STOP_BY_SEEK_REQUEST, 0);
            }
        }

        const LONG delay = m_pSplitter->m_nSeekBufferDelay;
        LogMessage(L"Delay %d ms by SeekBufferRequest", static_cast<int>(delay));
        const LONG steps = delay > 0 ? delay / static_cast<LONG>(kSeekBufferDelayStepMs) : 0;
        for (LONG i = 0; i < steps; ++i) {
            if (!m_bSeekBufferThreadRunning || !m_bSeekBufferRequest || m_bSeekBufferRequestAbort)
                break;
            Sleep(kSeekBufferDelayStepMs);
        }

        if (!m_bSeekBufferThreadRunning) {
            LogMessage(L"m_bSeekBufferThreadRunning seted, end thread.");
        } else if (m_bSeekBufferRequest) {
            if (m_bSeekBufferRequestAbort) {
                // The newer request stays pending and gets its own delay.
                LogMessage(L"SeekBufferThreadProc delay end by abort, do nothing");
                m_bSeekBufferRequestAbort = 0;
            } else {
                LogMessage(L"SeekBufferThreadProc delay end, SeekBufferRequest exists, clean request and notify "
                           L"ECTYPE_SEEKBUFFERSTART!");
                m_bSeekBufferRequest = 0;
                CAutoLock lock(&m_csBuffer);
                if (!m_bBuffering && m_pSplitter->m_bDemuxing) {
                    m_nBufferedPackets = 0;
                    m_bBuffering = 1;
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
