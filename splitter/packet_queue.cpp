/*
 * Keeps packets in arrival order under one lock, with a running byte total that Push raises and
 * Pop lowers. A null entry is the end-of-stream marker and counts as 0 bytes. Callers that need
 * several calls to agree hold the same lock around them.
 */
#include "splitter/packet_queue.h"

#include <algorithm>
#include <climits>

namespace {

bool IsMergeable(const Packet &packet)
{
    return packet.bAppendable && !packet.bDiscontinuity && packet.pmt == nullptr && !packet.HasStartTime();
}

}  // namespace

void CPinQueue::Push(std::unique_ptr<Packet> packet)
{
    // Declared before the lock so that a merged packet is destroyed after
    // the lock is released.
    std::unique_ptr<Packet> merged;
    CAutoLock lock(&m_csQueue);
    if (packet != nullptr && IsMergeable(*packet) && !m_Packets.empty() && m_Packets.back() != nullptr &&
        m_Packets.back()->HasStartTime()) {
        Packet &tail = *m_Packets.back();
        size_t newCount = tail.GetCount() + packet->GetCount();
        // The step is at least the new count, so each reallocation more than doubles the capacity,
        // up to MAX_COUNT, and a run of small merges copies the tail rarely.
        tail.Append(packet->GetData(), packet->GetCount(), std::max(MERGE_GROW_MIN, newCount));
        m_nByteSize += packet->GetDataSize();
        merged = std::move(packet);
        return;
    }
    // Read before the move empties the pointer, and added only once push_back has succeeded.
    LONGLONG size = packet != nullptr ? packet->GetDataSize() : 0;
    m_Packets.push_back(std::move(packet));
    m_nByteSize += size;
}

// Null means either an empty queue or the marker; DrainQueue tells them apart by reading the count
// under the same lock.
std::unique_ptr<Packet> CPinQueue::Pop()
{
    CAutoLock lock(&m_csQueue);
    if (m_Packets.empty())
        return nullptr;
    std::unique_ptr<Packet> packet = std::move(m_Packets.front());
    m_Packets.pop_front();
    if (packet != nullptr)
        m_nByteSize -= packet->GetDataSize();
    return packet;
}

void CPinQueue::Clear()
{
    // Destroyed after the lock is released (unless the caller holds it).
    std::deque<std::unique_ptr<Packet>> removed;
    CAutoLock lock(&m_csQueue);
    removed.swap(m_Packets);
}

int CPinQueue::GetCount()
{
    CAutoLock lock(&m_csQueue);
    return static_cast<int>(std::min<size_t>(m_Packets.size(), INT_MAX));
}

int CPinQueue::GetByteSize()
{
    CAutoLock lock(&m_csQueue);
    return static_cast<int>(std::clamp<LONGLONG>(m_nByteSize, INT_MIN, INT_MAX));
}

void CPinQueue::SetByteSize(int size)
{
    CAutoLock lock(&m_csQueue);
    m_nByteSize = size;
}

Packet *CPinQueue::GetAt(int index)
{
    CAutoLock lock(&m_csQueue);
    if (index < 0 || static_cast<size_t>(index) >= m_Packets.size())
        return nullptr;
    // The queue still owns the packet, so the caller must hold the lock while using the pointer.
    return m_Packets[static_cast<size_t>(index)].get();
}
