// CBaseSplitterInputPin: the splitter's input pin "Input". It accepts any
// media type from a peer whose output pin offers IAsyncReader, keeps that
// reader while connected, and hands the connection to its filter.
#pragma once

#include "platform/base/base_pin.h"
#include "platform/base/com_ptr.h"
#include "platform/sdk.h"

class CBaseSplitterFilter;

class CBaseSplitterInputPin : public CBasePin {
    friend class CBaseSplitterFilter;

public:
    CBaseSplitterInputPin(LPCWSTR objectName, CBaseSplitterFilter *filter, CCritSec *lock, HRESULT *phr);
    ~CBaseSplitterInputPin() override;

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT CheckConnect(IPin *pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin *receivePin) override;

    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // The kept upstream reader (no reference added); null until connected.
    IAsyncReader *AsyncReader() const { return m_pAsyncReader.Get(); }

private:
    CBaseSplitterFilter *m_pSplitter;
    CComPtr<IAsyncReader> m_pAsyncReader;
};
