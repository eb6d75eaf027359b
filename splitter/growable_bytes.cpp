/*
 * Resizes and fills a byte array, with SetCount making every change of size for SetData and
 * Append. A larger block is allocated and filled before it replaces the old one.
 */
#include "splitter/growable_bytes.h"

#include <algorithm>
#include <cstring>
#include <new>

void CGrowableBytes::SetCount(size_t count, size_t growBy)
{
    if (count > MAX_COUNT)
        throw std::bad_alloc();
    if (growBy != 0)
        m_nGrowBy = growBy;
    if (count > m_nCapacity) {
        size_t capacity = count;
        // With capacity 100 and step 50, a count of 120 reserves 150 and a count of 300 reserves
        // 300. Capping the step keeps the sum from wrapping.
        if (m_nGrowBy != 0)
            capacity = std::max(count, std::min(MAX_COUNT, m_nCapacity + std::min(m_nGrowBy, MAX_COUNT)));
        // make_unique value-initialises: the bytes past the old count are zero.
        std::unique_ptr<BYTE[]> data = std::make_unique<BYTE[]>(capacity);
        if (m_nCount != 0)
            std::memcpy(data.get(), m_pData.get(), m_nCount);
        m_pData = std::move(data);
        m_nCapacity = capacity;
    } else if (count > m_nCount) {
        // Storage kept from an earlier shrink may hold old bytes.
        std::memset(m_pData.get() + m_nCount, 0, count - m_nCount);
    }
    m_nCount = count;
}

void CGrowableBytes::SetData(const void *data, size_t size)
{
    SetCount(0);
    Append(data, size);
}

void CGrowableBytes::Append(const void *data, size_t size, size_t growBy)
{
    if (size == 0)
        return;
    // Subtracting cannot wrap, since m_nCount never exceeds MAX_COUNT.
    if (size > MAX_COUNT - m_nCount)
        throw std::bad_alloc();
    size_t offset = m_nCount;
    SetCount(m_nCount + size, growBy);
    std::memcpy(m_pData.get() + offset, data, size);
}
