// CBaseSplitterFilter: construction and destruction, the interface table,
// the pin set and the input connection sequence.
#include "splitter/base_splitter_filter.h"

#include <new>

#include "module/log_sink.h"
#include "platform/base/media_type.h"
#include "splitter/base_splitter_input_pin.h"
#include "splitter/base_splitter_output_pin.h"
#include "splitter/log_argument.h"
#include "splitter/reference_time.h"

namespace {

// The name under which the host player's own source filter joins the graph.
constexpr WCHAR kCorvaneSourceName[] = L"Corvane Source";

}  // namespace

CBaseSplitterFilter::CBaseSplitterFilter(LPCWSTR name, LPUNKNOWN outer, HRESULT *phr, REFCLSID clsid)
    : CBaseFilter(name, outer, this, clsid), m_rtLastStart(Packet::INVALID_TIME), m_rtLastStop(Packet::INVALID_TIME)
{
    if (phr)
        *phr = S_OK;
    m_pInputPin.reset(new (std::nothrow) CBaseSplitterInputPin(L"CBaseSplitterInputPin", this, this, phr));
    if (!m_pInputPin && phr)
        *phr = E_OUTOFMEMORY;
}

CBaseSplitterFilter::~CBaseSplitterFilter()
{
    m_pCorvaneSource.Release();
    EndWorker();
    m_LastSeekers.clear();
    m_ActivePins.clear();
    m_DiscontinuitySent.clear();
    {
        // The map only points into the pins: forget it before they go.
        CAutoLock tracks(&m_csTrackPins);
        m_TrackPins.clear();
    }
    m_pBufferPin.store(nullptr);
    m_OutputPins.clear();
    m_pInputPin.reset();
    m_pSyncReader.Release();
    // Nothing holds a retired pin now: every pin reference is also one on
    // the filter, whose last has gone.
    m_RetiredPins.clear();
}

STDMETHODIMP CBaseSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;

    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    if (riid == IID_IAMOpenProgress)
        return GetInterface(static_cast<IAMOpenProgress *>(this), ppv);
    if (riid == IID_IAMMediaContent)
        return GetInterface(static_cast<IAMMediaContent *>(this), ppv);
    if (riid == IID_IAMExtendedSeeking)
        return GetInterface(static_cast<IAMExtendedSeeking *>(this), ppv);
    if (riid == IID_IKeyFrameInfo)
        return GetInterface(static_cast<IKeyFrameInfo *>(this), ppv);
    if (riid == IID_IBufferInfo)
        return GetInterface(static_cast<IBufferInfo *>(this), ppv);
    if (riid == IID_IPropertyBag)
        return GetInterface(static_cast<IPropertyBag *>(static_cast<IDSMPropertyBagImpl *>(this)), ppv);
    if (riid == IID_IPropertyBag2 || riid == IID_IDSMPropertyBag)
        return GetInterface(static_cast<IDSMPropertyBag *>(this), ppv);
    if (riid == IID_IDSMResourceBag)
        return GetInterface(static_cast<IDSMResourceBag *>(this), ppv);
    if (riid == IID_IDSMChapterBag)
        return GetInterface(static_cast<IDSMChapterBag *>(this), ppv);
    if (riid == IID_ITimePosition)
        return GetInterface(static_cast<ITimePosition *>(this), ppv);
    // The file-source face belongs to a filter without an input pin.
    if (riid == IID_IFileSourceFilter)
        return m_pInputPin ? E_NOINTERFACE : GetInterface(static_cast<IFileSourceFilter *>(this), ppv);
    // The platform's base filter does not know ICorvaneParam: answered here,
    // before the base filter's own list.
    if (riid == IID_ICorvaneParam)
        return GetInterface(static_cast<ICorvaneParam *>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CBaseSplitterFilter::GetPinCount()
{
    CAutoLock lock(this);
    return static_cast<int>(m_OutputPins.size()) + (m_pInputPin ? 1 : 0);
}

CBasePin *CBaseSplitterFilter::GetPin(int n)
{
    CAutoLock lock(this);
    if (n < 0)
        return nullptr;
    const size_t index = static_cast<size_t>(n);
    if (index < m_OutputPins.size())
        return m_OutputPins[index].get();
    if (index == m_OutputPins.size())
        return m_pInputPin.get();
    return nullptr;
}

HRESULT CBaseSplitterFilter::RemoveOutputs()
{
    // The state test and the pin set's change are one step under the filter
    // lock; the callers (the input pin's connection calls, Load) hold it anyway.
    CAutoLock lock(this);

    if (CBaseSplitterOutputPin *bufferPin = m_pBufferPin.exchange(nullptr))
        LogMessage(L"Buffer: Clear m_pBufferPin = %08x", AddressLogValue(bufferPin));
    m_rtDuration.store(0);

    if (!IsStopped())
        return VFW_E_NOT_STOPPED;

    // The list and the map change under m_csTrackPins, which a memory-seek
    // request holds while it walks the pins; the disconnections run outside it.
    std::vector<std::unique_ptr<CBaseSplitterOutputPin>> removed;
    {
        CAutoLock tracks(&m_csTrackPins);
        removed.swap(m_OutputPins);
        m_TrackPins.clear();
    }
    if (!removed.empty())
        IncrementPinVersion();
    for (std::unique_ptr<CBaseSplitterOutputPin> &pin : removed) {
        if (pin->IsConnected()) {
            // A running peer refuses; it then keeps its reference to the
            // pin, which stays retired until the peer lets go.
            CComPtr<IPin> peer(pin->GetConnected());
            peer->Disconnect();
            pin->Disconnect();
        }
        pin->Retire();
        RetireOutputPin(std::move(pin));
    }

    RemoveAllProperties();
    while (GetResourceCount() > 0) {
        if (FAILED(RemoveResource(0)))
            break;
    }
    RemoveAllChapters();
    // The format's unreferenced reader first: in file-source mode the
    // reference released next is what keeps it alive.
    m_pOutputsReader.store(nullptr);
    m_pSyncReader.Release();
    return S_OK;
}

void CBaseSplitterFilter::RetireOutputPin(std::unique_ptr<CBaseSplitterOutputPin> pin)
{
    std::unique_ptr<CBaseSplitterOutputPin> unheld;
    {
        CAutoLock retired(&m_csRetiredPins);
        if (pin->m_nPinReferences.load() == 0 && !pin->IsConnected())
            unheld = std::move(pin);
        else
            m_RetiredPins.push_back(std::move(pin));  // within the reserved capacity
    }
    // Freed outside the lock: a pin's destruction releases its peer.
}

void CBaseSplitterFilter::ReleaseOutputPin(CBaseSplitterOutputPin *pin)
{
    std::unique_ptr<CBaseSplitterOutputPin> unheld;
    {
        CAutoLock retired(&m_csRetiredPins);
        if (pin->m_nPinReferences.fetch_add(-1) != 1 || !pin->IsRetired() || pin->IsConnected())
            return;
        for (auto it = m_RetiredPins.begin(); it != m_RetiredPins.end(); ++it) {
            if (it->get() == pin) {
                unheld = std::move(*it);
                m_RetiredPins.erase(it);
                break;
            }
        }
    }
}

LPCWSTR CBaseSplitterFilter::GetPartFileName(IAsyncReader *reader)
{
    if (reader) {
        CComPtr<IFileHandle> file;
        if (SUCCEEDED(reader->QueryInterface(IID_IFileHandle, file.ppv())) && file)
            return file->GetCurrentFileName();
    }
    return m_strFileName.c_str();
}

bool CBaseSplitterFilter::GetFileParts(LPCWSTR path, std::list<FilePart> &parts)
{
    (void)path;
    (void)parts;
    return false;
}

bool CBaseSplitterFilter::GetFileChapters(LPCWSTR path, const std::list<FilePart> &parts,
                                          std::list<FileChapterMark> &marks)
{
    (void)path;
    (void)parts;
    (void)marks;
    return false;
}

HRESULT CBaseSplitterFilter::RegisterOutputPin(DWORD track, std::unique_ptr<CBaseSplitterOutputPin> pin)
{
    // The pin's first type is asked before m_csTrackPins is taken: the pin
    // answers under the filter lock, which must never follow m_csTrackPins.
    // No other thread knows the pin yet, so the answer is the same.
    bool video = false;
    if (pin) {
        CMediaType first;
        video = pin->GetMediaType(0, &first) == S_OK && first.majortype == MEDIATYPE_Video;
    }

    CAutoLock tracks(&m_csTrackPins);
    if (!pin)
        return E_INVALIDARG;
    CBaseSplitterOutputPin *registered = pin.get();
    try {
        m_OutputPins.push_back(std::move(pin));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    try {
        // The worker's lists of the pins and tracks of a cycle never grow
        // past this: the worker has no caller to report running out of memory to.
        m_ActivePins.reserve(m_OutputPins.size());
        m_DiscontinuitySent.reserve(m_OutputPins.size());
        // Nor does retiring the pins: RemoveOutputs has no way back.
        CAutoLock retired(&m_csRetiredPins);
        m_RetiredPins.reserve(m_RetiredPins.size() + m_OutputPins.size());
    } catch (const std::bad_alloc &) {
        m_OutputPins.pop_back();
        return E_OUTOFMEMORY;
    }
    try {
        m_TrackPins[track] = registered;
    } catch (const std::bad_alloc &) {
        m_OutputPins.pop_back();
        return E_OUTOFMEMORY;
    }
    IncrementPinVersion();

    if (video) {
        m_pBufferPin.store(registered);
        LogMessage(L"TrueBuffer: Set m_pBufferPin = %08x", AddressLogValue(registered));
    }
    return S_OK;
}

HRESULT CBaseSplitterFilter::CompleteConnect(PIN_DIRECTION dir, IPin *pin)
{
    if (!pin)
        return E_POINTER;
    if (dir == PINDIR_OUTPUT)
        return S_OK;
    if (dir != PINDIR_INPUT)
        return E_UNEXPECTED;

    // Held for the whole sequence: RemoveOutputs or a format may drop the pin's own reference.
    CComPtr<IAsyncReader> reader(m_pInputPin ? m_pInputPin->AsyncReader() : nullptr);
    if (!reader)
        return VFW_E_NOT_CONNECTED;

    HRESULT hr = RemoveOutputs();
    if (FAILED(hr))
        return hr;
    hr = BuildOutputs(reader);
    if (FAILED(hr))
        return hr;
    m_pOutputsReader.store(reader.Get());
    ApplyCustomDuration();

    m_nVideoPacketsDelivered.store(0);
    m_nAudioPacketsDelivered.store(0);
    m_nSubtitlePacketsDelivered.store(0);
    m_nLastVideoTime.store(0);

    if (m_pGraph && !m_pCorvaneSource) {
        CComPtr<IBaseFilter> source;
        if (FAILED(m_pGraph->FindFilterByName(kCorvaneSourceName, &source)) || !source)
            LogMessage(L"Find CorvaneSource Filter failed");
        else
            m_pCorvaneSource = std::move(source);
    }

    SortChapters();

    CComPtr<ISyncReader> syncReader;
    if (FAILED(reader->QueryInterface(IID_ISyncReader, syncReader.ppv())))
        syncReader.Release();
    m_pSyncReader = std::move(syncReader);
    return S_OK;
}

void CBaseSplitterFilter::ApplyCustomDuration()
{
    const LONG customDuration = m_nCustomDuration.load();
    if (customDuration == -1)
        return;
    LogMessage(L"Custom duration = %d", static_cast<int>(customDuration));
    const REFERENCE_TIME duration = FromHostMilliseconds(customDuration);
    m_rtStop.store(duration);
    m_rtSeekStop.store(duration);
    m_rtDuration.store(duration);
}
