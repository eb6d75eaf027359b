// CBaseSplitterFilter: the worker thread, its command cycles, packet routing,
// the filter-level flush, the end-of-stream decision and the queue-pressure
// queries the output pins ask while they queue.
#include "splitter/base_splitter_filter.h"

#include <algorithm>
#include <limits>

#include "module/log_sink.h"
#include "splitter/base_splitter_output_pin.h"
#include "splitter/queue_pacing.h"
#include "splitter/reference_time.h"

namespace {

// Capacity of the end-of-stream status text, terminator included.
constexpr int kStatusTextCapacity = 260;

// The values of m_nDeliveryPriority, as IBufferInfo reports them.
constexpr int kPriorityNormal = 0;
constexpr int kPriorityBelowNormal = -1;

}  // namespace

DWORD CBaseSplitterFilter::ThreadProc()
{
    if (m_pSyncReader)
        m_pSyncReader->SetCancelEvent(GetRequestHandle());

    if (!DemuxStart()) {
        // The format refused: only answer commands until told to exit.
        for (;;) {
            const DWORD command = GetRequest();
            if (command == CMD_EXIT) {
                ClearThreadHandle();
                Reply(S_OK);
                return 0;
            }
            Reply(S_OK);
        }
    }

    m_evFlushDone.Set();
    m_bFlushing.store(false);

    bool commandPending = false;
    for (;;) {
        m_nDeliveryPriority.store(kPriorityNormal);
        SetPriority(THREAD_PRIORITY_NORMAL);

        m_rtStart.store(m_rtSeekStart.load());
        m_rtStop.store(m_rtSeekStop.load());

        // Only the seek that took a memory seek on starts a cycle that carries it out.
        const LONG memorySeek = CarriedMemorySeek();
        if (memorySeek)
            LogMessage(L"V-Input: Is memory seek, do not need real seek, m_rtStart = %I64i", m_rtStart.load());
        if (m_bAborted.load()) {
            m_bAborted.store(0);
            LogMessage(L"Clear m_bAborted");
        }
        ClearSourceAbort();
        if (!memorySeek)
            DemuxSeek(m_rtStart.load());

        // A seek's sender is released once the format has been repositioned.
        if (commandPending)
            Reply(S_OK);
        // The sender signals this when it has ended its flush.
        m_evFlushDone.Wait();

        const bool stopping = BeginSegment(memorySeek != 0);

        if (memorySeek) {
            LogMessage(L"V-Input: is memory seek, increase memory seek count");
            // With a stop on its way the queues stay held back until its
            // flush empties them; a seek or stop that came since has voided
            // the ticket already.
            if (!stopping)
                EndMemorySeek(memorySeek);
        }

        m_bDemuxing.store(1);
        do {
            m_DiscontinuitySent.clear();
        } while (!DemuxRun());
        m_bDemuxing.store(0);

        if (ShouldDeliverEndOfStream())
            QueueEndsOfStream();

        const DWORD command = GetRequest();
        if (command == CMD_EXIT) {
            // After the reply the filter may be gone: nothing of it is touched again.
            ClearThreadHandle();
            Reply(S_OK);
            return 0;
        }
        commandPending = true;
    }
}

bool CBaseSplitterFilter::BeginSegment(bool memorySeek)
{
    m_ActivePins.clear();
    m_EndedPins.clear();
    // A cycle that begins while a stop is on its way hands out no
    // segment, so it takes no pin into one: what it demuxes would reach
    // the pins after the flush with no new segment. Read once, so that
    // the pins are all in the segment or all out of it.
    const bool stopping = m_bStopCalled.load() != 0;
    for (std::unique_ptr<CBaseSplitterOutputPin> &pin : m_OutputPins) {
        if (m_bFlushing.load())
            break;
        if (stopping || !pin->IsConnected() || !pin->IsActive())
            continue;
        pin->DeliverNewSegment(m_rtStart.load(), m_rtStop.load(), m_dRate.load());
        if (memorySeek) {
            if (pin->MajorType() == MEDIATYPE_Video)
                pin->DropToKeyFrame(m_rtMemoryPosition.load());
            else
                pin->DropToTimePosition(m_rtMemoryPosition.load());
            // Trimming stops at a kept end of stream: this segment of
            // the pin has ended already, and nothing may follow it.
            if (pin->QueueHoldsEndOfStream()) {
                m_EndedPins.push_back(pin.get());
                continue;
            }
        }
        m_ActivePins.push_back(pin.get());
    }
    return stopping;
}

void CBaseSplitterFilter::QueueEndsOfStream()
{
    for (CBaseSplitterOutputPin *pin : m_ActivePins) {
        if (CheckRequest(nullptr))
            break;
        if (pin->IsBuffering()) {
            LogMessage(L"Buffer: QueueEndOfStream, Need stop buffer.");
            pin->StopBuffer();
        }
        pin->QueueEndOfStream();
    }
}

// Holding the filter lock keeps this exit command from interleaving with a seek or a Stop, which
// call the worker under the same lock.
void CBaseSplitterFilter::EndWorker()
{
    CAutoLock lock(this);
    // The worker replies before it ends and touches nothing of ours afterwards.
    if (ThreadExists())
        CallWorker(CMD_EXIT);
}

HRESULT CBaseSplitterFilter::DeliverPacket(std::unique_ptr<Packet> packet)
{
    if (!packet)
        return S_FALSE;

    CBaseSplitterOutputPin *pin = nullptr;
    {
        CAutoLock tracks(&m_csTrackPins);
        auto found = m_TrackPins.find(packet->TrackNumber);
        if (found != m_TrackPins.end())
            pin = found->second;
    }
    if (!pin || !pin->IsConnected())
        return S_FALSE;
    if (std::find(m_EndedPins.begin(), m_EndedPins.end(), pin) != m_EndedPins.end())
        return S_FALSE;

    auto active = std::find(m_ActivePins.begin(), m_ActivePins.end(), pin);
    if (!m_bMemorySeekPending.load() && active == m_ActivePins.end())
        return S_FALSE;

    if (packet->HasStartTime()) {
        m_rtCurrent.store(packet->rtStart);
        const REFERENCE_TIME segmentStart = m_rtStart.load();
        packet->rtStart = WrapSub(packet->rtStart, segmentStart);
        packet->rtStop = WrapSub(packet->rtStop, segmentStart);
    }

    const DWORD track = packet->TrackNumber;
    if (std::find(m_DiscontinuitySent.begin(), m_DiscontinuitySent.end(), track) == m_DiscontinuitySent.end())
        packet->bDiscontinuity = TRUE;
    const bool discontinuity = packet->bDiscontinuity != FALSE;

    const HRESULT hr = pin->EnqueuePacket(std::move(packet));
    if (hr != S_OK) {
        active = std::find(m_ActivePins.begin(), m_ActivePins.end(), pin);
        if (active != m_ActivePins.end())
            m_ActivePins.erase(active);
        return m_ActivePins.empty() ? hr : S_OK;
    }

    if (discontinuity &&
        std::find(m_DiscontinuitySent.begin(), m_DiscontinuitySent.end(), track) == m_DiscontinuitySent.end())
        m_DiscontinuitySent.push_back(track);

    const REFERENCE_TIME stop = m_rtStop.load();
    if (stop > 0 && m_rtCurrent.load() > stop) {
        LogMessage(L"CBaseSplitter::DeliverPacket, m_rtCurrent > m_rtStop, return E_FAIL to cancel deliver");
        return E_FAIL;
    }
    return S_OK;
}

void CBaseSplitterFilter::DeliverBeginFlush(FlushFor reason)
{
    {
        // One step with the flag, so that a request accepted from here on
        // waits for the next seek and cannot change what the pins do with
        // their queues in this flush.
        CAutoLock tracks(&m_csTrackPins);
        m_bFlushing.store(true);
        LONG carried = 0;
        if (reason == FlushFor::Seek && m_bMemorySeekRequested) {
            // Tickets stay above 0: 0 means no memory seek.
            m_nMemorySeekTickets =
                m_nMemorySeekTickets == std::numeric_limits<LONG>::max() ? 1 : m_nMemorySeekTickets + 1;
            carried = m_nMemorySeekTickets;
        }
        m_nMemorySeekCarried.store(carried);
        m_bMemorySeekRequested = false;
        // The pending flag stays as it is until the pins have flushed: a
        // delivery thread let go now would deliver from a kept queue that
        // this flush is about to empty.
    }
    for (std::unique_ptr<CBaseSplitterOutputPin> &pin : m_OutputPins)
        pin->DeliverBeginFlush();
    CAutoLock tracks(&m_csTrackPins);
    PublishMemorySeekPending();
}

void CBaseSplitterFilter::DeliverEndFlush()
{
    for (std::unique_ptr<CBaseSplitterOutputPin> &pin : m_OutputPins)
        pin->DeliverEndFlush();
    {
        CAutoLock tracks(&m_csTrackPins);
        m_bFlushing.store(false);
        // A request accepted during the flush now holds the delivery back.
        PublishMemorySeekPending();
    }
    m_evFlushDone.Set();
}

// Without buffering, the end is always delivered. With it, a demux run that ended too early is not
// reported as the end, and the worker just waits for a command.
BOOL CBaseSplitterFilter::ShouldDeliverEndOfStream()
{
    const REFERENCE_TIME start = m_rtStart.load();
    const REFERENCE_TIME stop = m_rtStop.load();
    const REFERENCE_TIME current = m_rtCurrent.load();
    const REFERENCE_TIME duration = m_rtDuration.load();
    const LONG enterCount = m_nBufferEnterCount.load();
    const LONG leaveCount = m_nBufferLeaveCount.load();
    const LONG stopCalled = m_bStopCalled.load();

    WCHAR status[kStatusTextCapacity];
    FormatLogText(status, kStatusTextCapacity,
                  L"Start = %d, Stop = %d, Current = %d, nBufferEnterCount = %d, m_nBufferLeaveCount = %d, "
                  L"m_bStopCalled = %d",
                  static_cast<int>(ToHostMilliseconds(start)), static_cast<int>(ToHostMilliseconds(stop)),
                  static_cast<int>(ToHostMilliseconds(current)), static_cast<int>(enterCount),
                  static_cast<int>(leaveCount), static_cast<int>(stopCalled));

    const bool buffering = enterCount > 0 && leaveCount > 0;
    REFERENCE_TIME end = stop;
    if (end == 0) {
        LogMessage(L"rtEnd is zero, fix to m_rtDuration");
        end = duration;
    }
    // Zero or negative when, for example, start, stop and duration are all 0; the end is then
    // delivered, as no progress can be measured.
    const REFERENCE_TIME span = WrapSub(end, start);

    if (!buffering || stopCalled || span <= 0) {
        LogMessage(L"Will EndOfStream: %s", status);
        return TRUE;
    }
    // With start 20 s and stop 120 s the span is 100 s, so the end counts from 119 s on; 99% of
    // the whole duration is enough as well.
    if (current >= WrapAdd(start, WrapMul(span, 99) / 100) || current >= WrapMul(duration, 99) / 100) {
        LogMessage(L"Will EndOfStream: %s", status);
        return TRUE;
    }
    LogMessage(L"Ignore EndOfStream: %s", status);
    return FALSE;
}

// Returns true when more packets are wanted, and adjusts the delivery threads' priority on the
// way.
bool CBaseSplitterFilter::IsAnyPinDry()
{
    LONGLONG totalPackets = 0;
    LONGLONG totalBytes = 0;
    for (CBaseSplitterOutputPin *pin : m_ActivePins) {
        int packets;
        int bytes;
        {
            // One lock for both reads, so the count and the size describe the same queue state.
            CAutoLock queue(pin->m_PacketQueue.GetLock());
            packets = pin->m_PacketQueue.GetCount();
            bytes = pin->m_PacketQueue.GetByteSize();
        }
        // Either measure is enough: 150 packets totalling 150000 bytes are drying by size, yet not
        // starving, so the priority stays.
        if (!pin->IsSparse() && (packets < kDryPackets || bytes < kDryBytes)) {
            if (m_nDeliveryPriority.load() != kPriorityBelowNormal &&
                (packets < kStarvingPackets || bytes < kStarvingBytes)) {
                for (std::unique_ptr<CBaseSplitterOutputPin> &each : m_OutputPins) {
                    if (each->ThreadExists())
                        each->SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
                }
                m_nDeliveryPriority.store(kPriorityBelowNormal);
            }
            return true;
        }
        totalPackets += packets;
        totalBytes += bytes;
    }

    // Reached only when no pin is drying, so the totals cover all active pins. The gap between the
    // starving and restore limits keeps the priority from flipping back and forth.
    if (m_nDeliveryPriority.load() != kPriorityNormal &&
        (totalPackets > kRestorePackets || totalBytes > kRestoreBytes)) {
        for (std::unique_ptr<CBaseSplitterOutputPin> &each : m_OutputPins) {
            if (each->ThreadExists())
                each->SetPriority(THREAD_PRIORITY_NORMAL);
        }
        m_nDeliveryPriority.store(kPriorityNormal);
    }
    // 7000 packets with 4000000 bytes restore the priority and still ask for more.
    return totalPackets < kDemandPackets && totalBytes < kDemandBytes;
}

// Counts packets only, ignoring bytes; a queue of exactly 10 is not hungry.
bool CBaseSplitterFilter::IsAnyPinHungry()
{
    for (CBaseSplitterOutputPin *pin : m_ActivePins) {
        if (!pin->IsSparse() && pin->QueueCount() < kHungryPackets)
            return true;
    }
    return false;
}

bool CBaseSplitterFilter::IsOutOfSync()
{
    REFERENCE_TIME video = 0;
    REFERENCE_TIME audio = 0;
    for (CBaseSplitterOutputPin *pin : m_ActivePins) {
        if (pin->IsSparse())
            continue;
        const GUID major = pin->MajorType();
        if (major == MEDIATYPE_Video)
            video = pin->m_rtLastDelivered.load();
        else if (major == MEDIATYPE_Audio)
            audio = pin->m_rtLastDelivered.load();
    }
    // Only an audio lead counts: audio at 10 s and video at 6 s is out of sync, a lead of exactly
    // 3 s is not, and video ahead gives a negative difference.
    return WrapSub(audio, video) > kOutOfSyncLead;
}
