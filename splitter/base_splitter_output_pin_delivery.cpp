// CBaseSplitterOutputPin: the delivery. The worker queues packets through
// EnqueuePacket, paced against the queues of all active pins; the pin's
// delivery thread drains the queue and DeliverPacket turns each packet into
// a media sample of the downstream allocator, step by step: bit rates, rate
// scaling, allocator regrowth, media-type change, filling the sample,
// statistics, and the delivery itself.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "module/log_sink.h"
#include "platform/base/com_ptr.h"
#include "splitter/base_splitter_filter.h"
#include "splitter/base_splitter_output_pin.h"
#include "splitter/queue_pacing.h"
#include "splitter/reference_time.h"

namespace {

// A double truncated toward zero into the range of the target type.
DWORD ToBitRate(double value)
{
    if (!(value > 0.0))
        return 0;
    if (value >= 4294967295.0)
        return 0xFFFFFFFF;
    return static_cast<DWORD>(value);
}

}  // namespace

// ---- Queueing (worker) -----------------------------------------------------

HRESULT CBaseSplitterOutputPin::EnqueuePacket(std::unique_ptr<Packet> packet)
{
    if (!ThreadExists())
        return S_FALSE;

    CBaseSplitterFilter *filter = m_pSplitter;
    while (m_hrDelivery.load() == S_OK) {
        CBaseSplitterOutputPin *bufferPin = filter->m_pBufferPin.load();

        bool exceeded = QueueSize() > kQueueSizeLimit;
        if (exceeded) {
            if (bufferPin && bufferPin->IsBuffering()) {
                LogMessage(L"Buffer: Set no size exceed when buffering.");
                exceeded = false;
            }
            if (filter->IsAnyPinHungry() && filter->IsOutOfSync()) {
                LogMessage(L"Size exceed, but IsAnyPinHungry and IsOutOfSync, up size exceed to %dMB",
                           kQueueSizeLimitOutOfSyncMiB);
                exceeded = QueueSize() > kQueueSizeLimitOutOfSync;
            }
        }

        bool demand = filter->IsAnyPinDry();
        if (!demand && bufferPin) {
            if (bufferPin->IsBuffering()) {
                LogMessage(L"Buffer: Set drying on buffering.");
                demand = true;
            } else {
                const LONG minPackets = filter->m_nBufferMinPackets.load();
                if (minPackets > 0 && QueueCount() < minPackets)
                    demand = true;
            }
        }

        if (demand && !exceeded)
            break;
        Sleep(kEnqueueWaitMs);
    }

    // A flush that keeps the queues for a memory seek keeps what comes during it too.
    if (m_hrDelivery.load() != S_OK && !filter->CarriesMemorySeek())
        return m_hrDelivery.load();

    DoBuffer();

    if (packet) {
        const REFERENCE_TIME start = packet->rtStart;
        if (filter->m_pBufferPin.load() == this && packet->HasStartTime())
            filter->m_nBufferedTime.store(ToHostMilliseconds(WrapAdd(m_rtStart.load(), start)));
        // Wrapping: a packet without a time must not overflow.
        const LONG interval = m_rtLastQueued < 0 ? 0 : static_cast<LONG>(WrapSub(start, m_rtLastQueued));
        m_rtLastQueued = start;
        LogMessage(L"%s-Input: queue add, rt = %I64i, size = %d, interval = %d", LogPrefix(), start,
                   packet->GetDataSize(), static_cast<int>(interval));
    }

    try {
        CAutoLock queue(m_PacketQueue.GetLock());
        // Tested again under the queue lock: a flush that began after the
        // test above has already emptied the queue, and an entry pushed now
        // would outlive it.
        if (m_hrDelivery.load() != S_OK && !filter->CarriesMemorySeek())
            return m_hrDelivery.load();
        m_PacketQueue.Push(std::move(packet));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return m_hrDelivery.load();
}

// ---- Delivery thread -------------------------------------------------------

template <class Call>
HRESULT CBaseSplitterOutputPin::DeliverIfCurrent(Call call)
{
    const LONG epoch = m_nDeliveryEpoch.load();
    if (epoch < 0)
        return call();
    CAutoLock deliver(&m_csDeliver);
    if (epoch != m_nFlushEpoch.load())
        return S_OK;
    return call();
}

void CBaseSplitterOutputPin::DrainQueue(bool *delivered)
{
    for (;;) {
        std::unique_ptr<Packet> entry;
        int n = 0;
        LONG epoch = 0;
        bool held = false;
        {
            CAutoLock queue(m_PacketQueue.GetLock());
            // The epoch before the memory-seek test: an entry taken just
            // before the flush of a seek that carries a memory seek is then
            // stale, and cannot slip out between that flush and the new
            // segment of the trimmed queue.
            epoch = m_nFlushEpoch.load();
            held = m_pSplitter->m_bMemorySeekPending.load() != 0;
            if (!held) {
                n = m_PacketQueue.GetCount();
                if (n >= 1)
                    entry = m_PacketQueue.Pop();
            }
        }
        if (held) {
            // A memory seek that never comes must not keep Inactive waiting.
            if (CheckRequest(nullptr))
                return;
            Sleep(kMemorySeekPollMs);
            continue;
        }

        if (m_hrDelivery.load() == S_OK && n > 0) {
            m_bFlushEnded.store(false);
            // Set again only if this entry is the end of stream.
            m_bEndOfStream.store(0);
            m_nDeliveryEpoch.store(epoch);
            HRESULT hr;
            try {
                hr =
                    entry ? DeliverPacket(std::move(entry)) : DeliverIfCurrent([this] { return DeliverEndOfStream(); });
            } catch (const std::bad_alloc &) {
                hr = E_OUTOFMEMORY;
            }
            m_nDeliveryEpoch.store(-1);
            *delivered = true;
            // Waits out a flush; a command (Inactive) ends the wait too, so a
            // flush that is never ended cannot keep the thread from exiting.
            // No flush, as the flag says: no wait. A flush that begins after
            // the read is caught by the tests of the next entry (m_hrDelivery,
            // the flush epoch), as one that begins after the wait would be.
            const bool flushDone = m_bFlushDone.load();
            OnFlushDoneRead(flushDone);
            if (!flushDone) {
                const HANDLE waits[2] = {m_evFlushDone, GetRequestHandle()};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0)
                    return;
            }
            if (hr != S_OK && !m_bFlushEnded.load()) {
                m_hrDelivery.store(hr);
                return;
            }
        }
        if (n < 2)
            return;
    }
}

void CBaseSplitterOutputPin::OnFlushDoneRead(bool) {}

DWORD CBaseSplitterOutputPin::ThreadProc()
{
    m_bEndOfStream.store(0);
    Sleep(kPassSleepMs);

    while (!CheckRequest(nullptr)) {
        m_nDeliveryPasses.fetch_add(1);
        if (!IsBuffering()) {
            bool delivered = false;
            DrainQueue(&delivered);

            CBaseSplitterFilter *filter = m_pSplitter;
            if (filter->m_pBufferPin.load() == this) {
                const LONG enter = filter->m_nBufferEnterCount.load();
                const LONG leave = filter->m_nBufferLeaveCount.load();
                if (delivered) {
                    // The empty passes are counted in a row.
                    m_nEmptyPasses.store(0);
                } else if (enter > 0 && leave > 0 && !m_bEndOfStream.load()) {
                    const LONG passes = ++m_nEmptyPasses;
                    if (passes > enter) {
                        m_nEmptyPasses.store(0);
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

    CountBitRates(*packet, dataSize);

    const GUID major = MajorType();
    ScaleTimesByRate(*packet, major);

    CComPtr<IMediaSample> sample;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return hr;
    if (!sample)
        return E_FAIL;
    if (sample->GetSize() < copySize) {
        hr = RegrowAllocator(copySize, sample);
        if (FAILED(hr))
            return hr;
    }

    hr = ApplyMediaTypeChange(*packet, sample.Get());
    if (FAILED(hr))
        return hr;

    hr = FillSample(*packet, copySize, sample.Get());
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE)
        return S_OK;

    m_rtLastDelivered.store(packet->rtStart);
    RecordDelivery(*packet, major, dataSize);

    IMediaSample *toDeliver = sample.Get();
    return DeliverIfCurrent([this, toDeliver] { return Deliver(toDeliver); });
}

// ---- The steps of DeliverPacket --------------------------------------------

void CBaseSplitterOutputPin::CountBitRates(const Packet &packet, int dataSize)
{
    // A seek resets the point concurrently (DeliverNewSegment); the exchange
    // keeps that reset rather than overwriting it.
    m_llBytesSincePoint += static_cast<ULONGLONG>(dataSize);
    if (!packet.HasStartTime())
        return;
    const REFERENCE_TIME start = packet.rtStart;
    REFERENCE_TIME point = m_rtBitRatePoint.load();
    if (point == Packet::INVALID_TIME) {
        if (m_rtBitRatePoint.compare_exchange_strong(point, start))
            m_llBytesSincePoint = 0;
    } else if (point < start && UnsignedDistance(point, start) > static_cast<ULONGLONG>(kTimeUnitsPerSecond)) {
        const ULONGLONG d = UnsignedDistance(point, start);
        m_nCurrentBitRate.store(ToBitRate(static_cast<double>(m_llBytesSincePoint * 8) /
                                          (static_cast<double>(d) / static_cast<double>(kTimeUnitsPerSecond))));
        m_rtTotalTime = WrapAdd(m_rtTotalTime, static_cast<REFERENCE_TIME>(d));
        m_llTotalBytes += m_llBytesSincePoint;
        m_nAverageBitRate.store(
            ToBitRate(static_cast<double>(m_llTotalBytes * 8) /
                      (static_cast<double>(m_rtTotalTime) / static_cast<double>(kTimeUnitsPerSecond))));
        m_rtBitRatePoint.compare_exchange_strong(point, start);
        m_llBytesSincePoint = 0;
    }
}

void CBaseSplitterOutputPin::ScaleTimesByRate(Packet &packet, const GUID &major)
{
    // Times run faster by the rate; subtitles keep theirs.
    if (!packet.HasStartTime() || major == SUBTITLE_TYPE)
        return;
    double rate = 1.0;
    if (FAILED(m_pSplitter->GetRate(&rate)) || !(rate > 0.0))
        rate = 1.0;
    if (rate != 1.0) {
        packet.rtStart = DivideTimeByRate(packet.rtStart, rate);
        packet.rtStop = DivideTimeByRate(packet.rtStop, rate);
    }
}

HRESULT CBaseSplitterOutputPin::RegrowAllocator(LONG size, CComPtr<IMediaSample> &sample)
{
    // The allocator grows to 1.5 times the size, so that a run of growing
    // packets does not regrow it for each.
    sample.Release();
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    ALLOCATOR_PROPERTIES props = {};
    HRESULT hr = m_pAllocator->GetProperties(&props);
    if (FAILED(hr))
        return hr;
    props.cbBuffer = static_cast<LONG>(std::min<LONGLONG>(static_cast<LONGLONG>(size) * 3 / 2, LONG_MAX));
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
    if (!sample || sample->GetSize() < size)
        return E_FAIL;
    return S_OK;
}

HRESULT CBaseSplitterOutputPin::ApplyMediaTypeChange(Packet &packet, IMediaSample *sample)
{
    if (!packet.pmt)
        return S_OK;
    HRESULT hr = sample->SetMediaType(packet.pmt);
    if (FAILED(hr))
        return hr;
    packet.bDiscontinuity = TRUE;
    HRESULT hrCopy = S_OK;
    CMediaType type(*packet.pmt, &hrCopy);
    if (FAILED(hrCopy))
        return hrCopy;
    CAutoLock types(&m_csTypes);
    m_OfferedTypes.clear();
    m_OfferedTypes.push_back(std::move(type));
    return S_OK;
}

HRESULT CBaseSplitterOutputPin::FillSample(Packet &packet, LONG copySize, IMediaSample *sample)
{
    BYTE *buffer = nullptr;
    HRESULT hr = sample->GetPointer(&buffer);
    if (FAILED(hr))
        return hr;
    if (!buffer)
        return S_FALSE;
    std::memcpy(buffer, packet.GetData(), static_cast<size_t>(copySize));
    sample->SetActualDataLength(copySize);
    if (packet.HasStartTime())
        sample->SetTime(&packet.rtStart, &packet.rtStop);
    else
        sample->SetTime(nullptr, nullptr);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetDiscontinuity(packet.bDiscontinuity);
    sample->SetSyncPoint(packet.bSyncPoint);
    sample->SetPreroll(packet.HasStartTime() && packet.rtStart < 0);
    return S_OK;
}

void CBaseSplitterOutputPin::RecordDelivery(const Packet &packet, const GUID &major, int dataSize)
{
    // Statistics for the host, and the delivery log.
    if (major != MEDIATYPE_Video && major != MEDIATYPE_Audio && major != SUBTITLE_TYPE)
        return;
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
        LogMessage(L"V-I: %I64i - %I64i, S=%d, queue_count=%d, queue_size=%d, sync_point=%d", packet.rtStart,
                   packet.rtStop, dataSize, queueCount, queueSize, static_cast<int>(packet.bSyncPoint));
        if (packet.HasStartTime())
            filter->m_nLastVideoTime.store(ToHostMilliseconds(WrapAdd(filter->m_rtStart.load(), packet.rtStart)));
    } else if (major == MEDIATYPE_Audio) {
        ++filter->m_nAudioPacketsDelivered;
        LogMessage(L"A-I: %I64i - %I64i, S=%d, queue_count=%d, queue_size=%d", packet.rtStart, packet.rtStop, dataSize,
                   queueCount, queueSize);
    } else {
        ++filter->m_nSubtitlePacketsDelivered;
        LogMessage(L"S-I: %I64i - %I64i, S=%d, queue_count=%d, queue_size=%d", packet.rtStart, packet.rtStop, dataSize,
                   queueCount, queueSize);
    }
}
