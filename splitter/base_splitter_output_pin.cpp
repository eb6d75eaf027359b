#include "splitter/base_splitter_output_pin.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "module/log_sink.h"
#include "platform/base/com_ptr.h"
#include "splitter/base_splitter_filter.h"

namespace {

// A subtype/format pair whose decoder needs at least two buffers.
const GUID kTwoBufferSubtype = {0xcddca2d5, 0x6d75, 0x4f98, {0x84, 0x0e, 0x73, 0x7b, 0xed, 0xd5, 0xc6, 0x3b}};
const GUID kTwoBufferFormat = {0x6bddfa7e, 0x9f22, 0x46a9, {0xab, 0x5e, 0x88, 0x4e, 0xff, 0x29, 0x4d, 0x9f}};

// The subtitle major type, and the subtitle subtypes that make a pin sparse.
const GUID kSubtitleMajor = {0xe487eb08, 0x6b26, 0x4be9, {0x9d, 0xd3, 0x99, 0x34, 0x34, 0xd3, 0x13, 0xfd}};
const GUID kSparseSubtype1 = {0x7b57308f, 0x5154, 0x4c36, {0xb9, 0x03, 0x52, 0xfe, 0x76, 0xe1, 0x84, 0xfc}};
const GUID kSparseSubtype2 = {0xda5b82ee, 0x6bd2, 0x426f, {0xbf, 0x1e, 0x30, 0x11, 0x2d, 0xa7, 0x8a, 0xe1}};

constexpr REFERENCE_TIME kOneSecond = 10000000;
constexpr REFERENCE_TIME kTicksPerMillisecond = 10000;
// The downstream walks stop after this many filters, so a cycle in a
// malformed graph cannot keep them going.
constexpr int kMaxWalkDepth = 64;
// Sleep of the delivery thread between passes, and while a memory seek runs.
constexpr DWORD kPassSleepMs = 1;
constexpr DWORD kMemorySeekPollMs = 5;
// The track number of the blank packet sent to a script command renderer.
constexpr DWORD kScriptCommandTrack = 0xFFFFFFFF;

// A double truncated toward zero into the range of the target type.
DWORD ToBitRate(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 4294967295.0)
        return 0xFFFFFFFF;
    return static_cast<DWORD>(value);
}

// a + b in two's complement: times near the ends of the range
// must wrap, not overflow.
REFERENCE_TIME WrapAdd(REFERENCE_TIME a, REFERENCE_TIME b)
{
    return static_cast<REFERENCE_TIME>(static_cast<ULONGLONG>(a) + static_cast<ULONGLONG>(b));
}

// later - earlier for earlier < later, exact in unsigned arithmetic: the
// distance may exceed the signed range.
ULONGLONG Distance(REFERENCE_TIME earlier, REFERENCE_TIME later)
{
    return static_cast<ULONGLONG>(later) - static_cast<ULONGLONG>(earlier);
}

// The host's milliseconds of a segment-relative time.
LONG HostMilliseconds(REFERENCE_TIME segmentStart, REFERENCE_TIME t)
{
    return static_cast<LONG>(WrapAdd(segmentStart, t) / kTicksPerMillisecond);
}

REFERENCE_TIME DivideTime(REFERENCE_TIME t, double rate)
{
    const double v = static_cast<double>(t) / rate;
    if (!(v == v))
        return t;
    if (v >= 9223372036854775807.0)
        return LLONG_MAX;
    if (v <= -9223372036854775808.0)
        return LLONG_MIN;
    return static_cast<REFERENCE_TIME>(v);
}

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

} // namespace

CBaseSplitterOutputPin::CBaseSplitterOutputPin(const std::vector<CMediaType> &types, LPCWSTR name,
                                               CBaseSplitterFilter *filter, CCritSec *lock, HRESULT *phr,
                                               int nBuffers)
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
    m_evFlushDone.Reset();
    LogMessage(L"InitBuffer");
}

CBaseSplitterOutputPin::~CBaseSplitterOutputPin()
{
    // A pin destroyed with its delivery thread still running: release any
    // wait of the thread and end it while the members still exist.
    m_evFlushDone.Set();
    if (ThreadExists())
        CallWorker(0);
    Close();

    if (m_hSeekBufferThread) {
        LogMessage(L"StopSeekBufferThread begin");
        m_bSeekBufferThreadRunning = 0;
        WaitForSingleObject(m_hSeekBufferThread, INFINITE);
        CloseHandle(m_hSeekBufferThread);
        m_hSeekBufferThread = nullptr;
        LogMessage(L"StopSeekBufferThread end");
    }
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
    return major == MEDIATYPE_Text || major == MEDIATYPE_ScriptCommand || major == kSubtitleMajor ||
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
        m_hrDelivery = S_OK;
        m_bPinFlushing = false;
        m_bFlushEnded = false;
        m_bEndOfStream = 0;
        m_evFlushDone.Set();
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
    m_rtBitRatePoint = Packet::INVALID_TIME;
    if (m_bPinFlushing)
        return S_FALSE;
    m_rtStart = tStart;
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
            }
            return false;
        });
    }
    return S_OK;
}

HRESULT CBaseSplitterOutputPin::DeliverBeginFlush()
{
    LogMessage(L"%s-I: DeliverBeginFlush", LogPrefix());
    m_evFlushDone.Reset();
    m_bPinFlushing = true;
    m_bFlushEnded = false;
    m_hrDelivery = S_FALSE;
    ++m_nFlushEpoch;

    if (m_pSplitter->m_bMemorySeekPending) {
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
            m_evFlushDone.Set();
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
    m_hrDelivery = S_OK;
    m_bPinFlushing = false;
    m_bFlushEnded = true;
    m_evFlushDone.Set();
    return hr;
}

HRESULT CBaseSplitterOutputPin::DeliverEndOfStream()
{
    LogMessage(L"CBaseSplitterOutputPin::DeliverEndOfStream");
    m_bEndOfStream = 1;
    IPin *peer = GetConnected();
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

// ---- Queueing (worker) -----------------------------------------------------

HRESULT CBaseSplitterOutputPin::EnqueuePacket(std::unique_ptr<Packet> packet)
{
    if (!ThreadExists())
        return S_FALSE;

    CBaseSplitterFilter *filter = m_pSplitter;
    while (m_hrDelivery == S_OK) {
        CBaseSplitterOutputPin *bufferPin = filter->m_pBufferPin;

        bool exceeded = QueueSize() > QUEUE_SIZE_LIMIT;
        if (exceeded) {
            if (bufferPin && bufferPin->IsBuffering()) {
                LogMessage(L"Buffer: Set no size exceed when buffering.");
                exceeded = false;
            }
            if (filter->IsAnyPinHungry() && filter->IsOutOfSync()) {
                LogMessage(L"Size exceed, but IsAnyPinHungry and IsOutOfSync, up size exceed to 600MB");
                exceeded = QueueSize() > QUEUE_SIZE_LIMIT_OUT_OF_SYNC;
            }
        }

        bool demand = filter->IsAnyPinDry();
        if (!demand && bufferPin) {
            if (bufferPin->IsBuffering()) {
                LogMessage(L"Buffer: Set drying on buffering.");
                demand = true;
            } else {
                const LONG minPackets = filter->m_nBufferMinPackets;
                if (minPackets > 0 && QueueCount() < minPackets)
                    demand = true;
            }
        }

        if (demand && !exceeded)
            break;
        Sleep(1);
    }

    if (m_hrDelivery != S_OK && !filter->m_bMemorySeekPending)
        return m_hrDelivery;

    DoBuffer();

    if (packet) {
        const REFERENCE_TIME start = packet->rtStart;
        if (filter->m_pBufferPin == this && packet->HasStartTime())
            filter->m_nBufferedTime = HostMilliseconds(m_rtStart, start);
        // Differences in unsigned arithmetic: a packet without a time must not overflow.
        const LONG interval =
            m_rtLastQueued < 0
                ? 0
                : static_cast<LONG>(static_cast<ULONGLONG>(start) - static_cast<ULONGLONG>(m_rtLastQueued));
        m_rtLastQueued = start;
        LogMessage(L"%s-Input: queue add, rt = %I64i, size = %d, interval = %d", LogPrefix(), start,
                   packet->GetDataSize(), static_cast<int>(interval));
    }

    try {
        CAutoLock queue(m_PacketQueue.GetLock());
        // Tested again under the queue lock: a flush that began after the
        // test above has already emptied the queue, and an entry pushed now
        // would outlive it.
        if (m_hrDelivery != S_OK && !filter->m_bMemorySeekPending)
            return m_hrDelivery;
        m_PacketQueue.Push(std::move(packet));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return m_hrDelivery;
}

// ---- Delivery thread -------------------------------------------------------

template <class Call>
HRESULT CBaseSplitterOutputPin::DeliverIfCurrent(Call call)
{
    const LONG epoch = m_nDeliveryEpoch;
    if (epoch < 0)
        return call();
    CAutoLock deliver(&m_csDeliver);
    if (epoch != m_nFlushEpoch)
        return S_OK;
    return call();
}

void CBaseSplitterOutputPin::DrainQueue(bool *delivered)
{
    for (;;) {
        while (m_pSplitter->m_bMemorySeekPending) {
            // A memory seek that never comes must not keep Inactive waiting.
            if (CheckRequest(nullptr))
                return;
            Sleep(kMemorySeekPollMs);
        }

        std::unique_ptr<Packet> entry;
        int n = 0;
        LONG epoch = 0;
        {
            CAutoLock queue(m_PacketQueue.GetLock());
            n = m_PacketQueue.GetCount();
            if (n >= 1)
                entry = m_PacketQueue.Pop();
            epoch = m_nFlushEpoch;
        }

        if (m_hrDelivery == S_OK && n > 0) {
            m_bFlushEnded = false;
            // Set again only if this entry is the end of stream.
            m_bEndOfStream = 0;
            m_nDeliveryEpoch = epoch;
            HRESULT hr;
            try {
                hr = entry ? DeliverPacket(std::move(entry))
                           : DeliverIfCurrent([this] { return DeliverEndOfStream(); });
            } catch (const std::bad_alloc &) {
                hr = E_OUTOFMEMORY;
            }
            m_nDeliveryEpoch = -1;
            *delivered = true;
            // Waits out a flush; a command (Inactive) ends the wait too, so a
            // flush that is never ended cannot keep the thread from exiting.
            const HANDLE waits[2] = {m_evFlushDone, GetRequestHandle()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
                return;
            if (hr != S_OK && !m_bFlushEnded) {
                m_hrDelivery = hr;
                return;
            }
        }
        if (n < 2)
            return;
    }
}

DWORD CBaseSplitterOutputPin::ThreadProc()
{
    m_bEndOfStream = 0;
    Sleep(kPassSleepMs);

    while (!CheckRequest(nullptr)) {
        if (!IsBuffering()) {
            bool delivered = false;
            DrainQueue(&delivered);

            CBaseSplitterFilter *filter = m_pSplitter;
            if (filter->m_pBufferPin == this) {
                const LONG enter = filter->m_nBufferEnterCount;
                const LONG leave = filter->m_nBufferLeaveCount;
                if (delivered) {
                    // The empty passes are counted in a row.
                    m_nEmptyPasses = 0;
                } else if (enter > 0 && leave > 0 && !m_bEndOfStream) {
                    const LONG passes = ++m_nEmptyPasses;
                    if (passes > enter) {
                        m_nEmptyPasses = 0;
                        StartBuffer();
                    } else {
                        LogMessage(L"Buffer: Wait %d", static_cast<int>(passes));
                    }
                }
            }
        }
        Sleep(kPassSleepMs);
    }

    ClearThreadHandle();
    Reply(S_OK);
    return 0;
}

HRESULT CBaseSplitterOutputPin::DeliverPacket(std::unique_ptr<Packet> packet)
{
    if (!packet)
        return E_POINTER;
    const int dataSize = std::max(packet->GetDataSize(), 0);
    if (dataSize == 0)
        return S_OK;
    // A packet may report more bytes than it holds; only what it holds is copied.
    const LONG copySize = static_cast<LONG>(std::min<size_t>(static_cast<size_t>(dataSize), packet->GetCount()));

    // Bit rates. A seek resets the point concurrently (DeliverNewSegment);
    // the exchange keeps that reset rather than overwriting it.
    m_llBytesSincePoint += static_cast<ULONGLONG>(dataSize);
    if (packet->HasStartTime()) {
        const REFERENCE_TIME start = packet->rtStart;
        REFERENCE_TIME point = m_rtBitRatePoint;
        if (point == Packet::INVALID_TIME) {
            if (m_rtBitRatePoint.compare_exchange_strong(point, start))
                m_llBytesSincePoint = 0;
        } else if (point < start && Distance(point, start) > static_cast<ULONGLONG>(kOneSecond)) {
            const ULONGLONG d = Distance(point, start);
            m_nCurrentBitRate = ToBitRate(static_cast<double>(m_llBytesSincePoint * 8) /
                                          (static_cast<double>(d) / static_cast<double>(kOneSecond)));
            m_rtTotalTime = WrapAdd(m_rtTotalTime, static_cast<REFERENCE_TIME>(d));
            m_llTotalBytes += m_llBytesSincePoint;
            m_nAverageBitRate = ToBitRate(static_cast<double>(m_llTotalBytes * 8) /
                                          (static_cast<double>(m_rtTotalTime) / static_cast<double>(kOneSecond)));
            m_rtBitRatePoint.compare_exchange_strong(point, start);
            m_llBytesSincePoint = 0;
        }
    }

    const GUID major = MajorType();

    // Rate: times run faster by the rate; subtitles keep theirs.
    if (packet->HasStartTime() && major != kSubtitleMajor) {
        double rate = 1.0;
        if (FAILED(m_pSplitter->GetRate(&rate)) || !(rate > 0.0))
            rate = 1.0;
        if (rate != 1.0) {
            packet->rtStart = DivideTime(packet->rtStart, rate);
            packet->rtStop = DivideTime(packet->rtStop, rate);
        }
    }

    // A buffer big enough for the data; the allocator grows to 1.5 times it.
    CComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    if (!sample)
        return E_FAIL;
    if (sample->GetSize() < copySize) {
        sample.Release();
        if (!m_pAllocator)
            return VFW_E_NO_ALLOCATOR;
        ALLOCATOR_PROPERTIES props = {};
        hr = m_pAllocator->GetProperties(&props);
        if (FAILED(hr))
            return hr;
        props.cbBuffer = static_cast<LONG>(std::min<LONGLONG>(static_cast<LONGLONG>(copySize) * 3 / 2, LONG_MAX));
        if (props.cBuffers > 1) {
            // Makes the peer hand back the samples it holds, so the decommit completes.
            CBaseOutputPin::DeliverBeginFlush();
            CBaseOutputPin::DeliverEndFlush();
        }
        ALLOCATOR_PROPERTIES actual = {};
        if (FAILED(hr = m_pAllocator->Decommit()) || FAILED(hr = m_pAllocator->SetProperties(&props, &actual)) ||
            FAILED(hr = m_pAllocator->Commit()))
            return hr;
        hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        if (!sample || sample->GetSize() < copySize)
            return E_FAIL;
    }

    if (packet->pmt) {
        hr = sample->SetMediaType(packet->pmt);
        if (FAILED(hr))
            return hr;
        packet->bDiscontinuity = TRUE;
        HRESULT hrCopy = S_OK;
        CMediaType type(*packet->pmt, &hrCopy);
        if (FAILED(hrCopy))
            return hrCopy;
        CAutoLock types(&m_csTypes);
        m_OfferedTypes.clear();
        m_OfferedTypes.push_back(std::move(type));
    }

    BYTE *buffer = nullptr;
    hr = sample->GetPointer(&buffer);
    if (FAILED(hr))
        return hr;
    if (!buffer)
        return S_OK;
    std::memcpy(buffer, packet->GetData(), static_cast<size_t>(copySize));
    sample->SetActualDataLength(copySize);
    if (packet->HasStartTime())
        sample->SetTime(&packet->rtStart, &packet->rtStop);
    else
        sample->SetTime(nullptr, nullptr);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetDiscontinuity(packet->bDiscontinuity);
    sample->SetSyncPoint(packet->bSyncPoint);
    sample->SetPreroll(packet->HasStartTime() && packet->rtStart < 0);

    m_rtLastDelivered = packet->rtStart;

    // Statistics for the host, and the delivery log.
    if (major == MEDIATYPE_Video || major == MEDIATYPE_Audio || major == kSubtitleMajor) {
        int queueCount = 0;
        int queueSize = 0;
        {
            CAutoLock queue(m_PacketQueue.GetLock());
            queueCount = m_PacketQueue.GetCount();
            queueSize = m_PacketQueue.GetByteSize();
        }
        CBaseSplitterFilter *filter = m_pSplitter;
        if (major == MEDIATYPE_Video) {
            ++filter->m_nVideoPacketsDelivered;
            LogMessage(L"V-I: %I64i - %I64i, S=%d, queue_count=%d, queue_size=%d, sync_point=%d", packet->rtStart,
                       packet->rtStop, dataSize, queueCount, queueSize, static_cast<int>(packet->bSyncPoint));
            if (packet->HasStartTime())
                filter->m_nLastVideoTime = HostMilliseconds(filter->m_rtStart, packet->rtStart);
        } else if (major == MEDIATYPE_Audio) {
            ++filter->m_nAudioPacketsDelivered;
            LogMessage(L"A-I: %I64i - %I64i, S=%d, queue_count=%d, queue_size=%d", packet->rtStart, packet->rtStop,
                       dataSize, queueCount, queueSize);
        } else {
            ++filter->m_nSubtitlePacketsDelivered;
            LogMessage(L"S-I: %I64i - %I64i, S=%d, queue_count=%d, queue_size=%d", packet->rtStart, packet->rtStop,
                       dataSize, queueCount, queueSize);
        }
    }

    IMediaSample *toDeliver = sample.Get();
    return DeliverIfCurrent([this, toDeliver] { return Deliver(toDeliver); });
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

STDMETHODIMP_(DWORD) CBaseSplitterOutputPin::CurrentBitRate() { return m_nCurrentBitRate; }

STDMETHODIMP_(DWORD) CBaseSplitterOutputPin::AverageBitRate() { return m_nAverageBitRate; }
