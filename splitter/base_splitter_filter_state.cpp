// CBaseSplitterFilter: the state changes that start and end the worker, the
// host's abort callback and the host source filter's abort state.
#include "splitter/base_splitter_filter.h"

#include <cstdint>

#include "module/log_sink.h"

STDMETHODIMP CBaseSplitterFilter::Stop()
{
    LogMessage(L"CBaseSplitterFilter::Stop, set m_bStopCalled");
    m_bStopCalled.store(1);

    CAutoLock lock(this);
    // Cancels a memory seek: its queues go with this flush.
    DeliverBeginFlush(FlushFor::Stop);
    Abort(FALSE);
    // No effect without a worker (CallWorker then fails at once).
    CallWorker(CMD_EXIT);
    DeliverEndFlush();
    const HRESULT hr = CBaseFilter::Stop();
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CBaseSplitterFilter::Pause()
{
    LogMessage(L"CBaseSplitterFilter::Pause, clean m_bStopCalled");
    m_bStopCalled.store(0);

    CAutoLock lock(this);
    const FILTER_STATE before = m_State;
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    // Does nothing while a worker's handle is still stored.
    if (before == State_Stopped)
        Create();
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::Run(REFERENCE_TIME tStart)
{
    LogMessage(L"CBaseSplitterFilter::Run, clean m_bStopCalled");
    m_bStopCalled.store(0);

    CAutoLock lock(this);
    // From the stopped state the base run calls our Pause first.
    const HRESULT hr = CBaseFilter::Run(tStart);
    return FAILED(hr) ? hr : S_OK;
}

void CBaseSplitterFilter::Abort(BOOL bStop)
{
    // The host hands the callback's address as a signed 32-bit value. Only a
    // 32-bit build can hold an address in it; a 64-bit build never calls a
    // truncated value as code, so the notification does nothing there.
    if constexpr (sizeof(void *) == sizeof(LONG)) {
        const LONG callback = m_pfnAbort.load();
        const LONG context = m_pAbortContext.load();
        if (!callback || !context)
            return;
        LogMessage(L"CBaseSplitterFilter::Abort, bStop=%d", bStop);
        const auto address = static_cast<uintptr_t>(static_cast<ULONG>(callback));
        reinterpret_cast<ABORT_CALLBACK>(address)(context, bStop);
    } else {
        (void)bStop;
    }
}

STDMETHODIMP CBaseSplitterFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    CAutoLock lock(this);
    const HRESULT hr = CBaseFilter::JoinFilterGraph(graph, name);
    m_bInGraph.store(m_pGraph != nullptr);
    return hr;
}

void CBaseSplitterFilter::ClearSourceAbort()
{
    if (!m_bInGraph.load()) {
        LogMessage(L"CBaseSplitterFilter::ClearSourceAbort, m_pGraph is NULL");
        return;
    }
    if (!m_pCorvaneSource) {
        LogMessage(L"CBaseSplitterFilter::ClearSourceAbort, m_pCorvaneSource is NULL");
        return;
    }
    LogMessage(L"CBaseSplitterFilter::ClearSourceAbort");
    CComPtr<ICorvaneParam> param;
    if (SUCCEEDED(m_pCorvaneSource->QueryInterface(IID_ICorvaneParam, param.ppv())) && param)
        param->SetParam(SOURCE_PARAM_CLEAR_ABORT, 1);
}
