// CBaseSplitterOutputPin: construction and destruction, the interface
// table, media types and the allocator, the states that start and end the
// delivery thread, the calls downstream (new segment, flushes, end of
// stream), IMediaSeeking forwarded to the filter and IBitRateInfo. The
// delivery itself is in base_splitter_output_pin_delivery.cpp.
#include "splitter/base_splitter_output_pin.h"

#include <algorithm>
#include <climits>
#include <new>

#include "module/log_sink.h"
#include "platform/base/com_ptr.h"
#include "splitter/base_splitter_filter.h"

namespace {

// A subtype/format pair whose decoder needs at least two buffers.
const GUID kTwoBufferSubtype = {0xcddca2d5, 0x6d75, 0x4f98, {0x84, 0x0e, 0x73, 0x7b, 0xed, 0xd5, 0xc6, 0x3b}};
const GUID kTwoBufferFormat = {0x6bddfa7e, 0x9f22, 0x46a9, {0xab, 0x5e, 0x88, 0x4e, 0xff, 0x29, 0x4d, 0x9f}};

// The subtitle subtypes that make a pin sparse.
const GUID kSparseSubtype1 = {0x7b57308f, 0x5154, 0x4c36, {0xb9, 0x03, 0x52, 0xfe, 0x76, 0xe1, 0x84, 0xfc}};
const GUID kSparseSubtype2 = {0xda5b82ee, 0x6bd2, 0x426f, {0xbf, 0x1e, 0x30, 0x11, 0x2d, 0xa7, 0x8a, 0xe1}};

// The downstream walks stop after this many filters, so a cycle in a
// malformed graph cannot keep them going.
constexpr int kMaxWalkDepth = 64;
// The track number of the blank packet sent to a script command renderer.
constexpr DWORD kScriptCommandTrack = 0xFFFFFFFF;

// The first output pin of the filter that owns the given pin, with a reference.
CComPtr<IPin> FirstOutputPinOfOwner(IPin *pin, CComPtr<IBaseFilter> &owner)
{
    CComPtr<IPin> result;
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter)
        return result;
    CComPtr<IBaseFilter> filter;
    filter.Attach(info.pFilter);
    owner = filter;
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return result;
    for (;;) {
        CComPtr<IPin> candidate;
        ULONG fetched = 0;
        if (pins->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate)
            break;
        PIN_DIRECTION dir = PINDIR_INPUT;
        if (SUCCEEDED(candidate->QueryDirection(&dir)) && dir == PINDIR_OUTPUT) {
            result = candidate;
            break;
        }
    }
    return result;
}

// Walks downstream from an output pin's peer: each input pin reached and its
// filter go to visit, which returns false to end the walk; then the walk
// goes on from the first output pin of that filter.
template <class Visit>
void WalkDownstream(IPin *firstInput, Visit visit)
{
    CComPtr<IPin> input(firstInput);
    for (int depth = 0; input && depth < kMaxWalkDepth; ++depth) {
        CComPtr<IBaseFilter> filter;
        CComPtr<IPin> output = FirstOutputPinOfOwner(input, filter);
        if (!visit(input.Get(), filter.Get()))
            return;
        if (!output)
            return;
        CComPtr<IPin> next;
        if (FAILED(output->ConnectedTo(&next)))
            return;
        input = next;
    }
}

}  // namespace

CBaseSplitterOutputPin::CBaseSplitterOutputPin(const std::vector<CMediaType> &types, LPCWSTR name,
                                               CBaseSplitterFilter *filter, CCritSec *lock, HRESULT *phr, int nBuffers)
    : CBaseOutputPin(L"CBaseSplitterOutputPin", filter, lock, phr, name), CAMThread(phr),
      m_nMinBuffers(std::max(nBuffers, 1)), m_pSplitter(filter)
{
    m_OfferedTypes.reserve(types.size());
    for (const CMediaType &type : types) {
        HRESULT hrCopy = S_OK;
        m_OfferedTypes.emplace_back(type, &hrCopy);
        if (FAILED(hrCopy))
            throw std::bad_alloc();
    }
    // Without its flush event the delivery thread could not wait out a flush.
    if (!static_cast<HANDLE>(m_evFlushDone))
        throw std::bad_alloc();
    ResetFlushDone();
    LogMessage(L"InitBuffer");
}

CBaseSplitterOutputPin::~CBaseSplitterOutputPin() { EndThreads(); }

void CBaseSplitterOutputPin::EndThreads()
{
    // A pin destroyed with its delivery thread still running: release any
    // wait of the thread and end it while the members still exist.
    SetFlushDone();
    if (ThreadExists())
        CallWorker(0);
    Close();

    if (m_hSeekBufferThread) {
        LogMessage(L"StopSeekBufferThread begin");
        m_bSeekBufferThreadRunning.store(0);
        WaitForSingleObject(m_hSeekBufferThread, INFINITE);
        CloseHandle(m_hSeekBufferThread);
        m_hSeekBufferThread = nullptr;
        LogMessage(L"StopSeekBufferThread end");
    }
}

STDMETHODIMP_(ULONG) CBaseSplitterOutputPin::NonDelegatingAddRef()
{
    m_nPinReferences.fetch_add(1);
    return CBaseOutputPin::NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CBaseSplitterOutputPin::NonDelegatingRelease()
{
    // Taken first: the pin may be freed by the call below, the filter not
    // before its own reference goes.
    CBaseSplitterFilter *filter = m_pSplitter;
    filter->ReleaseOutputPin(this);
    return filter->Release();
}

void CBaseSplitterOutputPin::Retire()
{
    m_bRetired.store(true);
    EndThreads();
    CAutoLock queue(m_PacketQueue.GetLock());
    m_PacketQueue.Clear();
    m_PacketQueue.SetByteSize(0);
}

HRESULT CBaseSplitterOutputPin::CheckConnect(IPin *pin)
{
    // A retired pin is no longer one of the filter's outputs: nothing would
    // ever be delivered through a new connection.
    if (IsRetired())
        return E_UNEXPECTED;
    return CBaseOutputPin::CheckConnect(pin);
}

STDMETHODIMP CBaseSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    if (riid == IID_IPropertyBag)
        return GetInterface(static_cast<IPropertyBag *>(this), ppv);
    if (riid == IID_IPropertyBag2 || riid == IID_IDSMPropertyBag)
        return GetInterface(static_cast<IDSMPropertyBag *>(this), ppv);
    if (riid == IID_IBitRateInfo)
        return GetInterface(static_cast<IBitRateInfo *>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Media types and allocator -------------------------------------------

HRESULT CBaseSplitterOutputPin::CheckMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    CAutoLock types(&m_csTypes);
    if (m_OfferedTypes.empty())
        return E_INVALIDARG;
    for (const CMediaType &type : m_OfferedTypes) {
        if (type == *pmt)
            return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT CBaseSplitterOutputPin::GetMediaType(int iPosition, CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    CAutoLock types(&m_csTypes);
    if (iPosition < 0)
        return E_INVALIDARG;
    if (static_cast<size_t>(iPosition) >= m_OfferedTypes.size())
        return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_OfferedTypes[static_cast<size_t>(iPosition)]);
}

HRESULT CBaseSplitterOutputPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pProperties)
{
    if (!pAlloc || !pProperties)
        return E_POINTER;

    const CMediaType &mt = CurrentMediaType();
    LONG count = std::max<LONG>(pProperties->cBuffers, m_nMinBuffers);
    const ULONG sampleSize = std::max<ULONG>(mt.GetSampleSize(), 1u);
    if (mt.subtype == kTwoBufferSubtype && mt.formattype == kTwoBufferFormat)
        count = std::max<LONG>(count, 2);

    pProperties->cBuffers = count;
    pProperties->cbBuffer = static_cast<LONG>(std::min<ULONG>(sampleSize, static_cast<ULONG>(LONG_MAX)));

    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(pProperties, &actual);
    if (FAILED(hr))
        return hr;
    if (actual.cbBuffer < pProperties->cbBuffer)
        return E_FAIL;
    return S_OK;
}

GUID CBaseSplitterOutputPin::MajorType()
{
    if (IsConnected())
        return m_mt.majortype;
    CAutoLock types(&m_csTypes);
    return m_OfferedTypes.empty() ? GUID_NULL : m_OfferedTypes.front().majortype;
}

LPCWSTR CBaseSplitterOutputPin::LogPrefix()
{
    const GUID major = MajorType();
    if (major == MEDIATYPE_Video)
        return L"V";
    if (major == MEDIATYPE_Audio)
        return L"A";
    return L"U";
}

bool CBaseSplitterOutputPin::IsSparse()
{
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    if (IsConnected()) {
        major = m_mt.majortype;
        subtype = m_mt.subtype;
    } else {
        CAutoLock types(&m_csTypes);
        if (!m_OfferedTypes.empty()) {
            major = m_OfferedTypes.front().majortype;
            subtype = m_OfferedTypes.front().subtype;
        }
    }
    return major == MEDIATYPE_Text || major == MEDIATYPE_ScriptCommand || major == SUBTITLE_TYPE ||
           subtype == MEDIASUBTYPE_DVD_SUBPICTURE || subtype == kSparseSubtype1 || subtype == kSparseSubtype2;
}

int CBaseSplitterOutputPin::QueueCount() { return m_PacketQueue.GetCount(); }

int CBaseSplitterOutputPin::QueueSize() { return m_PacketQueue.GetByteSize(); }

// ---- States ----------------------------------------------------------------

HRESULT CBaseSplitterOutputPin::Active()
{
    CAutoLock lock(m_pLock);
    if (IsConnected() && !ThreadExists()) {
        // The start state of the delivery is set here, before the thread
        // exists, so that the worker started right after cannot meet a flush
        // state left over from before.
        m_hrDelivery.store(S_OK);
        m_bPinFlushing.store(false);
        m_bFlushEnded.store(false);
        m_bEndOfStream.store(0);
        SetFlushDone();
        Create();
    }
    return CBaseOutputPin::Active();
}

HRESULT CBaseSplitterOutputPin::Inactive()
{
    CAutoLock lock(m_pLock);
    if (ThreadExists())
        CallWorker(0);
    return CBaseOutputPin::Inactive();
}

bool CBaseSplitterOutputPin::IsActive()
{
    IPin *peer = GetConnected();
    if (!peer)
        return true;
    bool active = true;
    WalkDownstream(peer, [&active](IPin *input, IBaseFilter *) {
        CComPtr<ISwitcherInputPin> switcher;
        if (SUCCEEDED(input->QueryInterface(IID_ISwitcherInputPin, switcher.ppv())) && switcher &&
            !switcher->IsActive()) {
            active = false;
            return false;
        }
        return true;
    });
    return active;
}

// ---- Downstream calls ----------------------------------------------------

HRESULT CBaseSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_rtBitRatePoint.store(Packet::INVALID_TIME);
    if (m_bPinFlushing.load())
        return S_FALSE;
    m_rtStart.store(tStart);
    if (!ThreadExists())
        return S_FALSE;
    HRESULT hr = CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate);
    if (FAILED(hr))
        return hr;

    IPin *peer = GetConnected();
    if (peer) {
        WalkDownstream(peer, [this](IPin *, IBaseFilter *filter) {
            CLSID clsid = GUID_NULL;
            if (!filter || FAILED(filter->GetClassID(&clsid)) || clsid != CLSID_InternalScriptCommandRenderer)
                return true;
            // A script command renderer shows the last command until a new
            // one comes: a blank command clears it at the segment start.
            try {
                auto blank = std::make_unique<Packet>();
                blank->TrackNumber = kScriptCommandTrack;
                blank->rtStart = -1;
                blank->rtStop = 0;
                blank->bSyncPoint = FALSE;
                const BYTE space[2] = {0x20, 0x00};
                blank->SetData(space, sizeof(space));
                EnqueuePacket(std::move(blank));
            } catch (const std::bad_alloc &) {
                // Without memory for the blank command the renderer keeps
                // showing its last one; the segment itself goes on.
            }
            return false;
        });
    }
    return S_OK;
}

void CBaseSplitterOutputPin::SetFlushDone()
{
    m_evFlushDone.Set();
    m_bFlushDone.store(true);
}

void CBaseSplitterOutputPin::ResetFlushDone()
{
    m_bFlushDone.store(false);
    m_evFlushDone.Reset();
}

HRESULT CBaseSplitterOutputPin::DeliverBeginFlush()
{
    LogMessage(L"%s-I: DeliverBeginFlush", LogPrefix());
    ResetFlushDone();
    m_bPinFlushing.store(true);
    m_bFlushEnded.store(false);
    m_hrDelivery.store(S_FALSE);
    ++m_nFlushEpoch;

    if (m_pSplitter->CarriesMemorySeek()) {
        LogMessage(L"V-Input: CBaseSplitterOutputPin::DeliverBeginFlush, is memory seek, do not clear queue");
    } else {
        LogMessage(L"V-Input: CBaseSplitterOutputPin::DeliverBeginFlush, not memory seek, clear the queue");
        CAutoLock queue(m_PacketQueue.GetLock());
        m_PacketQueue.Clear();
        m_PacketQueue.SetByteSize(0);
    }

    HRESULT hr = S_OK;
    if (IsConnected()) {
        hr = CBaseOutputPin::DeliverBeginFlush();
        if (hr != S_OK)
            SetFlushDone();
    }
    // Wait out a delivery that passed its staleness test before the flush;
    // the peer's flush has made it return. A peer that refused the flush
    // may still hold it, so then there is no waiting.
    if (hr == S_OK) {
        CAutoLock barrier(&m_csDeliver);
    }
    return hr;
}

HRESULT CBaseSplitterOutputPin::DeliverEndFlush()
{
    const GUID major = MajorType();
    if (major == MEDIATYPE_Video)
        LogMessage(L"V-I: DeliverEndFlush");
    else if (major == MEDIATYPE_Audio)
        LogMessage(L"A-I: DeliverEndFlush");
    if (!ThreadExists()) {
        // DeliverBeginFlush reached the peer whether or not a delivery thread
        // runs (a Stop of a stopped filter flushes too); end that flush there
        // as well, or the peer would refuse every sample of the next run.
        if (IsConnected())
            CBaseOutputPin::DeliverEndFlush();
        return S_FALSE;
    }
    HRESULT hr = IsConnected() ? CBaseOutputPin::DeliverEndFlush() : S_OK;
    m_hrDelivery.store(S_OK);
    m_bPinFlushing.store(false);
    m_bFlushEnded.store(true);
    SetFlushDone();
    return hr;
}

HRESULT CBaseSplitterOutputPin::DeliverEndOfStream()
{
    LogMessage(L"CBaseSplitterOutputPin::DeliverEndOfStream");
    m_bEndOfStream.store(1);
    IPin *peer = GetConnected();
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

// ---- IMediaSeeking: the filter's ------------------------------------------

STDMETHODIMP CBaseSplitterOutputPin::GetCapabilities(DWORD *pCapabilities)
{
    return m_pSplitter->GetCapabilities(pCapabilities);
}

STDMETHODIMP CBaseSplitterOutputPin::CheckCapabilities(DWORD *pCapabilities)
{
    return m_pSplitter->CheckCapabilities(pCapabilities);
}

STDMETHODIMP CBaseSplitterOutputPin::IsFormatSupported(const GUID *pFormat)
{
    return m_pSplitter->IsFormatSupported(pFormat);
}

STDMETHODIMP CBaseSplitterOutputPin::QueryPreferredFormat(GUID *pFormat)
{
    return m_pSplitter->QueryPreferredFormat(pFormat);
}

STDMETHODIMP CBaseSplitterOutputPin::GetTimeFormat(GUID *pFormat) { return m_pSplitter->GetTimeFormat(pFormat); }

STDMETHODIMP CBaseSplitterOutputPin::IsUsingTimeFormat(const GUID *pFormat)
{
    return m_pSplitter->IsUsingTimeFormat(pFormat);
}

STDMETHODIMP CBaseSplitterOutputPin::SetTimeFormat(const GUID *pFormat) { return m_pSplitter->SetTimeFormat(pFormat); }

STDMETHODIMP CBaseSplitterOutputPin::GetDuration(LONGLONG *pDuration) { return m_pSplitter->GetDuration(pDuration); }

STDMETHODIMP CBaseSplitterOutputPin::GetStopPosition(LONGLONG *pStop) { return m_pSplitter->GetStopPosition(pStop); }

STDMETHODIMP CBaseSplitterOutputPin::GetCurrentPosition(LONGLONG *pCurrent)
{
    return m_pSplitter->GetCurrentPosition(pCurrent);
}

STDMETHODIMP CBaseSplitterOutputPin::ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                                       const GUID *pSourceFormat)
{
    return m_pSplitter->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
}

STDMETHODIMP CBaseSplitterOutputPin::SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                                  DWORD dwStopFlags)
{
    return m_pSplitter->SetPositionsInternal(this, pCurrent, dwCurrentFlags, pStop, dwStopFlags);
}

STDMETHODIMP CBaseSplitterOutputPin::GetPositions(LONGLONG *pCurrent, LONGLONG *pStop)
{
    return m_pSplitter->GetPositions(pCurrent, pStop);
}

STDMETHODIMP CBaseSplitterOutputPin::GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest)
{
    return m_pSplitter->GetAvailable(pEarliest, pLatest);
}

STDMETHODIMP CBaseSplitterOutputPin::SetRate(double dRate) { return m_pSplitter->SetRate(dRate); }

STDMETHODIMP CBaseSplitterOutputPin::GetRate(double *pdRate) { return m_pSplitter->GetRate(pdRate); }

STDMETHODIMP CBaseSplitterOutputPin::GetPreroll(LONGLONG *pllPreroll) { return m_pSplitter->GetPreroll(pllPreroll); }

// ---- IBitRateInfo ------------------------------------------------------------

STDMETHODIMP_(DWORD) CBaseSplitterOutputPin::CurrentBitRate() { return m_nCurrentBitRate.load(); }

STDMETHODIMP_(DWORD) CBaseSplitterOutputPin::AverageBitRate() { return m_nAverageBitRate.load(); }
