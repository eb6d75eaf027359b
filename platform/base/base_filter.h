// CBaseFilter: the base of a DirectShow filter. It keeps the filter state,
// the clock, the graph it belongs to and its name there, and carries the
// state changes to its pins: Stop makes the connected pins inactive, Pause
// from stopped makes them active, Run pauses first when stopped and then
// runs the pins.
//
// The pins belong to the derived class, which lists them through
// GetPinCount/GetPin. The state lock (m_pLock) is the caller's.
#pragma once

#include <atomic>

#include "platform/base/amovie_setup.h"
#include "platform/base/crit_sec.h"
#include "platform/base/unknown.h"
#include "platform/sdk.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec *lock, REFCLSID clsid);
    CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec *lock, REFCLSID clsid, HRESULT *phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter and IPersist (one face), IAMovieSetup, IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID *clsid) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE *state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **clock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **enumPins) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *vendorInfo) override;

    // IAMovieSetup: enters the filter's setup data in the filter mapper's
    // DirectShow filters category, or takes it out again. S_FALSE for a
    // filter without setup data. The caller has initialised COM.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // The current stream time: the clock's time less the start time.
    // VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME &streamTime);

    // The pin version changes whenever pins come or go, so that pin
    // enumerators notice.
    virtual LONG GetPinVersion();
    void IncrementPinVersion();

    virtual int GetPinCount() = 0;
    // Pin n (no reference added), or null outside 0..GetPinCount()-1.
    virtual CBasePin *GetPin(int n) = 0;

    // The filter's registration record for IAMovieSetup; none by default.
    virtual const AMOVIESETUP_FILTER *GetSetupData() { return nullptr; }

    BOOL IsActive();
    BOOL IsStopped() { return m_State == State_Stopped; }

    // Sends an event to the graph's event sink; E_NOTIMPL outside a graph
    // (or in a graph without one). EC_COMPLETE carries this filter as its
    // second parameter, as the graph expects.
    HRESULT NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2);

    CCritSec *pStateLock() { return m_pLock; }

protected:
    // Read without the lock by streaming threads, written under it.
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock *m_pClock = nullptr;  // referenced
    REFERENCE_TIME m_tStart = 0;
    CLSID m_clsid;
    CCritSec *m_pLock;
    WCHAR *m_pName = nullptr;                         // the name in the graph, owned
    IFilterGraph *m_pGraph = nullptr;                 // not referenced: the graph holds the filter
    std::atomic<IMediaEventSink *> m_pSink{nullptr};  // the graph's, not referenced
    volatile LONG m_PinVersion = 1;
};
