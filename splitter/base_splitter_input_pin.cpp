/*
 * Ties the splitter to its upstream byte source for the length of a connection. CheckConnect only
 * probes the peer for IAsyncReader; CompleteConnect asks again, keeps the reference and then calls
 * the filter. BreakConnect removes the outputs before it drops the reader.
 */
#include "splitter/base_splitter_input_pin.h"

#include "splitter/base_splitter_filter.h"

CBaseSplitterInputPin::CBaseSplitterInputPin(LPCWSTR objectName, CBaseSplitterFilter *filter, CCritSec *lock,
                                             HRESULT *phr)
    : CBasePin(objectName, filter, lock, phr, L"Input", PINDIR_INPUT), m_pSplitter(filter)
{
}

CBaseSplitterInputPin::~CBaseSplitterInputPin() { m_pAsyncReader.Release(); }

HRESULT CBaseSplitterInputPin::CheckMediaType(const CMediaType *pmt)
{
    (void)pmt;
    return S_OK;
}

HRESULT CBaseSplitterInputPin::CheckConnect(IPin *pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    if (!pin)
        return E_POINTER;
    CComPtr<IAsyncReader> reader;
    if (FAILED(pin->QueryInterface(IID_IAsyncReader, reader.ppv())) || !reader)
        return E_NOINTERFACE;
    return S_OK;
}

HRESULT CBaseSplitterInputPin::BreakConnect()
{
    HRESULT hr = CBasePin::BreakConnect();
    if (FAILED(hr))
        return hr;
    // The reader is still held here, so AsyncReader() is not yet null while the outputs go.
    m_pSplitter->RemoveOutputs();
    m_pAsyncReader.Release();
    return S_OK;
}

HRESULT CBaseSplitterInputPin::CompleteConnect(IPin *receivePin)
{
    HRESULT hr = CBasePin::CompleteConnect(receivePin);
    if (FAILED(hr))
        return hr;
    if (!receivePin)
        return E_POINTER;
    CComPtr<IAsyncReader> reader;
    if (FAILED(receivePin->QueryInterface(IID_IAsyncReader, reader.ppv())) || !reader) {
        m_pAsyncReader.Release();
        return E_NOINTERFACE;
    }
    m_pAsyncReader = std::move(reader);
    // The reader is stored first, so the filter can get it from AsyncReader() during this call.
    hr = m_pSplitter->CompleteConnect(PINDIR_INPUT, static_cast<IPin *>(this));
    // Success codes are flattened: S_FALSE from the filter becomes S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Data is pulled through IAsyncReader, so flush calls from upstream are refused.
STDMETHODIMP CBaseSplitterInputPin::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBaseSplitterInputPin::EndFlush() { return E_UNEXPECTED; }
