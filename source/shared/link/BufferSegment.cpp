/*
 * Received bytes live in one vector with an offset to the first unconsumed byte. The constructor
 * copies a read, CoalesceSegments appends later reads behind it, IncrementSegmentPtr moves the
 * offset forward, and FreeUsedSegment shifts the unconsumed tail back to the front, so the
 * consumed prefix never grows without bound.
 */
#include "shared/link/BufferSegment.h"

#include <new>
#include <stdexcept>

BufferSegment::BufferSegment(const unsigned char* data, int length)
{
    // A null pointer or a length of zero or less leaves the segment empty, so SegmentLen is 0.
    if (data != nullptr && length > 0)
        m_data.assign(data, data + length);
}

unsigned char* BufferSegment::SegmentPtr()
{
    return m_data.data() + m_offset;
}

int BufferSegment::SegmentLen() const
{
    return static_cast<int>(m_data.size() - m_offset);
}

void BufferSegment::CoalesceSegments(const std::shared_ptr<BufferSegment>& other)
{
    if (!other || other.get() == this || other->m_data.empty())
        return;
    try {
        // vector growth is geometric, so appending many small reads stays linear overall.
        m_data.insert(m_data.end(), other->m_data.begin(), other->m_data.end());
    } catch (const std::bad_alloc&) {
        // The appended bytes are lost; what was held stays as it was.
    } catch (const std::length_error&) {
    }
}

void BufferSegment::IncrementSegmentPtr(int n)
{
    if (n > 0 && n < SegmentLen())
        m_offset += static_cast<size_t>(n);
}

void BufferSegment::Reserve(int length)
{
    if (length <= 0)
        return;
    try {
        // Capacity counts from the buffer's start, so the consumed prefix is added; e.g. offset 10
        // and length 100 ask for room for 110 bytes.
        m_data.reserve(m_offset + static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

void BufferSegment::FreeUsedSegment()
{
    if (m_offset == 0)
        return;
    // The tail is moved down in one erase, costing time linear in the bytes that remain.
    m_data.erase(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(m_offset));
    m_offset = 0;
}
