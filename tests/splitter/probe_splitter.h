// A splitter filter with do-nothing format hooks for tests that need only a
// filter object: its protected state is opened up, and it can run a stand-in
// worker that records each command it receives (with the seek positions
// and the flush state at that moment) and replies at once. CProbePin is an
// output pin that records its flushes and lets a test queue packets
// directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/base/media_type.h"
#include "platform/sdk.h"
#include "splitter/base_splitter_filter.h"
#include "splitter/base_splitter_output_pin.h"
#include "tests/fixtures/event_sequence.h"

// {0E0F6A57-3B0C-4C43-9D2E-7A2F1E6C5B01}
inline const GUID CLSID_ProbeSplitter = {0x0e0f6a57, 0x3b0c, 0x4c43, {0x9d, 0x2e, 0x7a, 0x2f, 0x1e, 0x6c, 0x5b, 0x01}};

// What the stand-in worker saw when a command arrived.
struct WorkerCall {
    DWORD command = 0;
    REFERENCE_TIME seekStart = 0;
    REFERENCE_TIME seekStop = 0;
    bool flushing = false;
    uint64_t sequence = 0;
};

class CProbeSplitter : public CBaseSplitterFilter {
public:
    CProbeSplitter() : CBaseSplitterFilter(L"Probe", nullptr, nullptr, CLSID_ProbeSplitter) {}

    ~CProbeSplitter() override
    {
        // The stand-in worker reads this object's members: end it before
        // they go, not in the base destructor.
        StopWorker();
    }

    HRESULT BuildOutputs(IAsyncReader *) override { return S_OK; }
    bool DemuxStart() override { return true; }
    void DemuxSeek(REFERENCE_TIME) override {}
    bool DemuxRun() override { return true; }

    // Starts the stand-in worker.
    bool StartWorker() { return Create() != FALSE; }
    void StopWorker()
    {
        {
            CAutoLock lock(this);
            if (ThreadExists())
                CallWorker(CMD_EXIT);
        }
        Close();
    }

    std::vector<WorkerCall> WorkerCalls()
    {
        std::lock_guard<std::mutex> guard(m_callsLock);
        return m_Calls;
    }
    size_t SeekCommands()
    {
        size_t n = 0;
        for (const WorkerCall &call : WorkerCalls())
            n += call.command == CMD_SEEK ? 1 : 0;
        return n;
    }

    using CBaseSplitterFilter::m_bAborted;
    using CBaseSplitterFilter::m_bFlushing;
    using CBaseSplitterFilter::m_bMemorySeekPending;
    using CBaseSplitterFilter::m_dRate;
    using CBaseSplitterFilter::m_evFlushDone;
    using CBaseSplitterFilter::m_LastSeekers;
    using CBaseSplitterFilter::m_nBufferEnterCount;
    using CBaseSplitterFilter::m_nBufferLeaveCount;
    using CBaseSplitterFilter::m_nDeliveryPriority;
    using CBaseSplitterFilter::m_nHostValue116;
    using CBaseSplitterFilter::m_OutputPins;
    using CBaseSplitterFilter::m_pAbortContext;
    using CBaseSplitterFilter::m_pBufferPin;
    using CBaseSplitterFilter::m_pfnAbort;
    using CBaseSplitterFilter::m_rtCurrent;
    using CBaseSplitterFilter::m_rtDuration;
    using CBaseSplitterFilter::m_rtLastStart;
    using CBaseSplitterFilter::m_rtLastStop;
    using CBaseSplitterFilter::m_rtMemoryPosition;
    using CBaseSplitterFilter::m_rtMemorySeekOffset;
    using CBaseSplitterFilter::m_rtSeekStart;
    using CBaseSplitterFilter::m_rtSeekStop;
    using CBaseSplitterFilter::m_rtStart;
    using CBaseSplitterFilter::m_rtStop;

protected:
    DWORD ThreadProc() override
    {
        for (;;) {
            const DWORD command = GetRequest();
            Record(command);
            if (command == CMD_EXIT) {
                ClearThreadHandle();
                Reply(S_OK);
                return 0;
            }
            Reply(S_OK);
        }
    }

private:
    void Record(DWORD command)
    {
        WorkerCall call;
        call.command = command;
        call.seekStart = m_rtSeekStart.load();
        call.seekStop = m_rtSeekStop.load();
        call.flushing = m_bFlushing.load();
        call.sequence = NextEventSequence();
        std::lock_guard<std::mutex> guard(m_callsLock);
        m_Calls.push_back(call);
    }

    std::mutex m_callsLock;
    std::vector<WorkerCall> m_Calls;
};

// A media type with only a major type.
inline CMediaType MajorMediaType(const GUID &major)
{
    CMediaType mt;
    mt.SetType(&major);
    return mt;
}

class CProbePin : public CBaseSplitterOutputPin {
public:
    CProbePin(const GUID &major, CBaseSplitterFilter *filter, HRESULT *phr)
        : CBaseSplitterOutputPin({MajorMediaType(major)}, L"Probe", filter, filter, phr, 1)
    {
    }

    HRESULT DeliverBeginFlush() override
    {
        m_nBeginFlushes.fetch_add(1);
        m_nLastBeginFlush.store(NextEventSequence());
        return CBaseSplitterOutputPin::DeliverBeginFlush();
    }
    HRESULT DeliverEndFlush() override
    {
        m_nEndFlushes.fetch_add(1);
        m_nLastEndFlush.store(NextEventSequence());
        return CBaseSplitterOutputPin::DeliverEndFlush();
    }

    // Puts a packet straight into the queue, as a worker with a running
    // delivery thread would.
    void Queue(std::unique_ptr<Packet> packet) { m_PacketQueue.Push(std::move(packet)); }

    int BeginFlushes() const { return m_nBeginFlushes.load(); }
    int EndFlushes() const { return m_nEndFlushes.load(); }
    uint64_t LastBeginFlush() const { return m_nLastBeginFlush.load(); }
    uint64_t LastEndFlush() const { return m_nLastEndFlush.load(); }

private:
    std::atomic<int> m_nBeginFlushes{0};
    std::atomic<int> m_nEndFlushes{0};
    std::atomic<uint64_t> m_nLastBeginFlush{0};
    std::atomic<uint64_t> m_nLastEndFlush{0};
};

// A packet with a start time, a stop 1 ms later and the given size.
inline std::unique_ptr<Packet> TimedPacket(REFERENCE_TIME start, bool syncPoint, size_t size = 16)
{
    auto packet = std::make_unique<Packet>();
    packet->TrackNumber = 0;
    packet->bSyncPoint = syncPoint ? TRUE : FALSE;
    packet->rtStart = start;
    packet->rtStop = start + 10000;
    packet->SetCount(size);
    return packet;
}

// A new probe filter with one reference held by the returned pointer.
inline CComPtr<CProbeSplitter> NewProbeSplitter()
{
    CComPtr<CProbeSplitter> filter;
    filter = new CProbeSplitter();
    return filter;
}

// Registers a new probe pin of the major type under the track; the filter owns it.
inline CProbePin *AddProbePin(CProbeSplitter *filter, DWORD track, const GUID &major)
{
    HRESULT hr = S_OK;
    auto pin = std::make_unique<CProbePin>(major, filter, &hr);
    CProbePin *raw = pin.get();
    if (FAILED(hr) || FAILED(filter->RegisterOutputPin(track, std::move(pin))))
        return nullptr;
    return raw;
}
