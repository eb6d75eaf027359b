// CAsyncSource: the runtime's source filter (CLSID_TlAsyncSource). One output
// pin, "Output", offers the bytes of a file (IFileSourceFilter::Load) or of a
// memory buffer (ITlAsyncSource::SetBuffer) through IAsyncReader; the filter
// also answers ITlSourceFaults, whose faults, read count and read log (when
// turned on) apply to every read of the pin.
#pragma once

#include <memory>

#include "platform/base/base_filter.h"
#include "platform/base/crit_sec.h"
#include "platform/runtime/graph/async_reader_pin.h"
#include "tessaline/platform/runtime_classes.h"
#include "platform/runtime/graph/source_data.h"
#include "platform/sdk.h"

#pragma GCC visibility push(hidden)

class CAsyncSource final : public CBaseFilter, public IFileSourceFilter, public ITlAsyncSource, public ITlSourceFaults {
public:
    static CUnknown *CreateInstance(LPUNKNOWN outer, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override;

    // IFileSourceFilter: a given media type becomes the offered one. Loading
    // while the pin is connected gives VFW_E_ALREADY_CONNECTED; GetCurFile
    // without a loaded file E_FAIL.
    STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP GetCurFile(LPOLESTR *fileName, AM_MEDIA_TYPE *mt) override;

    // ITlAsyncSource
    STDMETHODIMP SetBuffer(const BYTE *data, LONGLONG length) override;
    STDMETHODIMP SetOfferedType(const AM_MEDIA_TYPE *mt) override;

    // ITlSourceFaults
    STDMETHODIMP SetFailReadAt(LONGLONG offset, HRESULT hr) override;
    STDMETHODIMP SetShortReads(BOOL enable) override;
    STDMETHODIMP SetReadDelay(DWORD milliseconds) override;
    STDMETHODIMP SetLengthLie(LONGLONG total, LONGLONG available) override;
    STDMETHODIMP SetLengthFailure(HRESULT hr) override;
    STDMETHODIMP SetReadLogging(BOOL enable) override;
    STDMETHODIMP_(ULONG) GetReadCount() override;
    STDMETHODIMP GetReadLog(TlReadRecord *records, ULONG capacity, ULONG *count) override;
    STDMETHODIMP ClearReadLog() override;

private:
    CAsyncSource(LPUNKNOWN outer, HRESULT *phr);
    ~CAsyncSource() override;

    CCritSec m_csFilter;
    CSourceData m_Data;
    std::unique_ptr<CAsyncReaderPin> m_pPin;
};

#pragma GCC visibility pop
