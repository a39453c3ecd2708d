#pragma once

#include "shared/common/Sharable.h"

#include <memory>
#include <vector>

// One run of received bytes of the client link that have not all been framed yet. Bytes are
// consumed from the front; the unconsumed tail of an incomplete frame stays in one buffer that
// grows as further reads are appended, so a large frame costs time linear in its size.
class BufferSegment : public Sharable<BufferSegment> {
public:
    BufferSegment(const unsigned char* data, int length);

    // The first unconsumed byte, and how many follow it (including itself).
    unsigned char* SegmentPtr();
    int SegmentLen() const;

    // Appends all bytes the other segment holds (consumed or not). If growing fails, nothing changes.
    void CoalesceSegments(const std::shared_ptr<BufferSegment>& other);
    // Consumes n bytes, but only when 0 < n < SegmentLen(): the last byte is never consumed this way.
    void IncrementSegmentPtr(int n);
    // Makes room for this many unconsumed bytes in one allocation, so that a frame whose length is
    // known is assembled without repeated growth. If the room cannot be had, nothing changes.
    void Reserve(int length);
    // Releases the consumed bytes, keeping the unconsumed ones at the start of the buffer.
    void FreeUsedSegment();

private:
    std::vector<unsigned char> m_data;
    // Index of the first unconsumed byte; the unconsumed length is m_data.size() - m_offset.
    size_t m_offset = 0;
};
