// CGrowableBytes: a growable byte array (data pointer, count, capacity,
// growth step) that holds a packet's data. Growing past the capacity
// reserves the growth step beyond the old capacity (at least the new count),
// so repeated appends do not reallocate each time. New bytes start as zero.
// Running out of memory throws std::bad_alloc and leaves the array as it was.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/sdk.h"

class CGrowableBytes {
public:
    // The largest count: the data size is reported as a signed 32-bit value.
    static constexpr size_t MAX_COUNT = 0x7FFFFFFF;

    CGrowableBytes() = default;
    CGrowableBytes(const CGrowableBytes &) = delete;
    CGrowableBytes &operator=(const CGrowableBytes &) = delete;

    BYTE *GetData() { return m_pData.get(); }
    const BYTE *GetData() const { return m_pData.get(); }
    size_t GetCount() const { return m_nCount; }
    size_t GetCapacity() const { return m_nCapacity; }
    size_t GetGrowBy() const { return m_nGrowBy; }

    // Sets the count. A non-zero growBy becomes the growth step; with a step
    // of 0 the array grows to exactly the new count. Shrinking keeps the
    // storage. A count above MAX_COUNT throws std::bad_alloc.
    void SetCount(size_t count, size_t growBy = 0);

    // Replaces the contents with size bytes from data.
    void SetData(const void *data, size_t size);
    // Appends size bytes from data (which must not point into this array),
    // growing with the given step (see SetCount).
    void Append(const void *data, size_t size, size_t growBy = 0);

private:
    std::unique_ptr<BYTE[]> m_pData;
    size_t m_nCount = 0;
    size_t m_nCapacity = 0;
    size_t m_nGrowBy = 0;
};
