// Queue trimming of a memory seek: playback moves forward to packets already
// queued, so the queue is cut at a key frame or a time position and the
// times of the packets that stay are rebased on it.
#include "module/log_sink.h"
#include "splitter/base_splitter_filter.h"
#include "splitter/base_splitter_output_pin.h"
#include "splitter/reference_time.h"

namespace {

// Subtracts base from the start and stop of every queued packet that has a
// start time (the start alone tells whether a packet has a time). The caller
// holds the queue lock. Wrapping: positions come from the host, and an absurd
// one must not overflow.
void RebaseQueue(CPinQueue &queue, REFERENCE_TIME base)
{
    const int count = queue.GetCount();
    for (int i = 0; i < count; ++i) {
        Packet *packet = queue.GetAt(i);
        if (!packet || !packet->HasStartTime())
            continue;
        packet->rtStart = WrapSub(packet->rtStart, base);
        packet->rtStop = WrapSub(packet->rtStop, base);
    }
}

// Pops and destroys head packets until one for which keep holds: true with
// that packet left at the head. The end-of-stream marker (it stays) and an
// emptied queue end the trimming with false. The caller holds the queue lock
// for the whole trim, so nothing is queued or taken between a look at the
// head and its Pop; the queue's own operations take the same re-entrant lock
// again, and nothing else needs it per entry.
template <class Keep>
bool DropHeadUntil(CPinQueue &queue, Keep keep)
{
    while (queue.GetCount() > 0) {
        const Packet *head = queue.GetHead();
        if (!head)
            return false;
        if (keep(*head))
            return true;
        queue.Pop();
    }
    return false;
}

}  // namespace

bool CBaseSplitterOutputPin::HaveKeyFrameAfterPosition(REFERENCE_TIME rtPosition, REFERENCE_TIME *prtKeyFrame)
{
    CAutoLock queue(m_PacketQueue.GetLock());
    LogMessage(L"V-Input: HaveKeyFrameAfterPosition called! rtPosition = %I64i", rtPosition);
    const int count = m_PacketQueue.GetCount();
    for (int i = 0; i < count; ++i) {
        const Packet *packet = m_PacketQueue.GetAt(i);
        if (!packet || !packet->HasStartTime() || !packet->bSyncPoint || packet->rtStart <= rtPosition)
            continue;
        LogMessage(L"V-Input: HaveKeyFrameAfterPosition, rtPosition = %I64i, index = %d, rtStart = %I64i", rtPosition,
                   i, packet->rtStart);
        if (prtKeyFrame)
            *prtKeyFrame = packet->rtStart;
        return true;
    }
    return false;
}

bool CBaseSplitterOutputPin::DropToKeyFrame(REFERENCE_TIME rtKeyFrame)
{
    // Before the queue lock: no other lock is taken while it is held.
    const LPCWSTR prefix = LogPrefix();
    CAutoLock queue(m_PacketQueue.GetLock());
    const int before = m_PacketQueue.GetCount();
    LogMessage(L"%s-Input: DropToKeyFrame, rtKeyFrame = %I64i, m_rtStart = %I64i, queue size=%d", prefix, rtKeyFrame,
               m_pSplitter->m_rtStart.load(), before);

    const bool found = DropHeadUntil(m_PacketQueue, [rtKeyFrame](const Packet &head) {
        return head.HasStartTime() && head.rtStart == rtKeyFrame;
    });
    if (found)
        LogMessage(L"V-Input: DropToKeyFrame, queue size %d => %d", before, m_PacketQueue.GetCount());
    RebaseQueue(m_PacketQueue, rtKeyFrame);
    return found;
}

bool CBaseSplitterOutputPin::DropToTimePosition(REFERENCE_TIME rtPosition)
{
    // Before the queue lock: no other lock is taken while it is held.
    const LPCWSTR prefix = LogPrefix();
    CAutoLock queue(m_PacketQueue.GetLock());
    const int before = m_PacketQueue.GetCount();
    LogMessage(L"%s-Input: DropToTimePosition, rtPosition = %I64i, m_rtStart = %I64i", prefix, rtPosition,
               m_pSplitter->m_rtStart.load());

    const bool found = DropHeadUntil(m_PacketQueue, [rtPosition](const Packet &head) {
        return head.HasStartTime() && head.rtStart > rtPosition;
    });
    if (found)
        LogMessage(L"%s-Input: DropToTimePosition, queue size %d => %d", prefix, before, m_PacketQueue.GetCount());
    RebaseQueue(m_PacketQueue, rtPosition);
    return found;
}

bool CBaseSplitterOutputPin::QueueHoldsEndOfStream()
{
    CAutoLock queue(m_PacketQueue.GetLock());
    const int count = m_PacketQueue.GetCount();
    for (int i = 0; i < count; ++i) {
        if (!m_PacketQueue.GetAt(i))
            return true;
    }
    return false;
}
