// CPinQueue: an output pin's first-in first-out queue of owned packets, with
// the running byte size of the queued data. A null entry is the
// end-of-stream marker and counts as one element. Every operation takes the
// queue's lock; the lock is re-entrant, so a caller may hold GetLock() across
// several operations (read the count, then Pop; trim the queue entry by entry).
#pragma once

#include <deque>
#include <memory>

#include "platform/base/crit_sec.h"
#include "platform/sdk.h"
#include "splitter/packet.h"

class CPinQueue {
public:
    // A packet queued after one with a start time merges into it when it is
    // appendable, has no start time, no discontinuity and no media type. The
    // tail's data then grows with a step of the larger of this and its new size.
    static constexpr size_t MERGE_GROW_MIN = 1024;

    CPinQueue() = default;
    ~CPinQueue() = default;
    CPinQueue(const CPinQueue &) = delete;
    CPinQueue &operator=(const CPinQueue &) = delete;

    // Takes the packet (or the null marker) and appends it, or merges its
    // bytes into the tail packet (see MERGE_GROW_MIN) and destroys it. Adds
    // its data size to the byte size. Out of memory throws std::bad_alloc;
    // the queue is then unchanged.
    void Push(std::unique_ptr<Packet> packet);
    // Takes the head entry out (ownership to the caller; null for the marker)
    // and subtracts its data size. Callers check GetCount() first under the
    // same lock; on an empty queue it returns null and changes nothing.
    std::unique_ptr<Packet> Pop();
    // Destroys every queued packet. The byte size is left to the owner, who
    // sets it to 0 in the same locked section (SetByteSize).
    void Clear();

    int GetCount();
    int GetByteSize();
    void SetByteSize(int size);

    // The entry at index from the head without taking it out; null for the
    // marker or an index outside the queue. The queue keeps ownership; the
    // pointer stays valid while the caller holds GetLock() and the entry stays
    // queued.
    Packet *GetAt(int index);
    Packet *GetHead() { return GetAt(0); }

    CCritSec *GetLock() { return &m_csQueue; }

private:
    CCritSec m_csQueue;
    std::deque<std::unique_ptr<Packet>> m_Packets;
    // Kept wide so that no sum can overflow; reported clamped to 32 bits.
    LONGLONG m_nByteSize = 0;
};
