/*
 * Assembles one frame at a time in stages. Append first gathers the length-field bytes, possibly
 * across several calls, then sizes m_content for the rest of the frame and copies bytes into it.
 * Landed instead counts bytes a reader wrote straight into FreeTail. Both paths go through Filled,
 * which checks the closing byte once the content is full. Faults go through Fail, which resets the
 * assembler so that the next byte offered starts a new length field.
 */
#include "shared/link/FrameAssembler.h"

#include <algorithm>
#include <cstring>
#include <new>

FrameAssembler::Step FrameAssembler::Append(const unsigned char* data, size_t length)
{
    // A null pointer takes nothing and reports the current state.
    if (m_whole || data == nullptr)
        return {m_whole ? Outcome::Whole : Outcome::NeedMore, 0, m_frameLength};
    size_t taken = 0;
    // The field may arrive split, e.g. 3 bytes in one read and 1 in the next; m_lengthFieldFilled
    // keeps the count between calls.
    while (m_lengthFieldFilled < framecodec::kLengthFieldSize && taken < length)
        m_lengthField[m_lengthFieldFilled++] = data[taken++];
    if (m_lengthFieldFilled < framecodec::kLengthFieldSize)
        return {Outcome::NeedMore, taken, 0};

    // m_frameLength stays 0 until the field is complete, so each frame's length is read and its
    // buffer sized only once.
    if (m_frameLength == 0) {
        const uint32_t announced = framecodec::ReadLength(m_lengthField);
        m_frameLength = announced;
        if (announced < 1 || announced > framecodec::kMaxFrameLength)
            return Fail(Outcome::BadLength, taken);
        // A length of 1 to 4 puts the closing byte inside the length field, which never holds 0xFF
        // there.
        if (announced < framecodec::kFrameOverhead)
            return Fail(Outcome::BadClosingByte, taken);
        try {
            // Bounded by the frame bound; the allocator leaves the room uninitialised, and room not
            // yet written costs no memory.
            m_content.resize(announced - framecodec::kLengthFieldSize);
        } catch (const std::bad_alloc&) {
            return Fail(Outcome::BadLength, taken);
        }
    }

    // Only bytes up to the frame's end are copied; e.g. an announced 10 leaves 6 content bytes, so
    // a 20-byte read takes 4 plus 6 and reports 10 consumed.
    const size_t now = std::min(m_content.size() - m_filled, length - taken);
    std::memcpy(m_content.data() + m_filled, data + taken, now);
    return Filled(now, taken + now);
}

FrameAssembler::Room FrameAssembler::FreeTail()
{
    if (m_whole || m_frameLength == 0)
        return {nullptr, 0};
    return {m_content.data() + m_filled, m_content.size() - m_filled};
}

FrameAssembler::Step FrameAssembler::Landed(size_t count)
{
    const size_t room = FreeTail().length;
    if (room == 0)
        return {m_whole ? Outcome::Whole : Outcome::NeedMore, 0, m_frameLength};
    const size_t now = std::min(count, room);
    return Filled(now, now);
}

FrameAssembler::Step FrameAssembler::Filled(size_t count, size_t consumed)
{
    m_filled += count;
    if (m_filled < m_content.size())
        return {Outcome::NeedMore, consumed, m_frameLength};
    // The last content byte is the frame's last byte.
    if (m_content.back() != framecodec::kClosingByte)
        return Fail(Outcome::BadClosingByte, consumed);
    m_whole = true;
    return {Outcome::Whole, consumed, m_frameLength};
}

FrameAssembler::Step FrameAssembler::Fail(Outcome fault, size_t consumed)
{
    const size_t frameLength = m_frameLength;
    // The length is saved before Reset zeroes it, so the caller still learns what the refused
    // frame announced.
    Reset();
    return {fault, consumed, frameLength};
}

FrameBytes FrameAssembler::TakeFrame()
{
    if (!m_whole)
        return {};
    FrameBytes frame = std::move(m_content);
    Reset();
    return frame;
}

void FrameAssembler::Reset()
{
    // Swapping with an empty vector hands the buffer back, where clear would keep its capacity.
    FrameBytes().swap(m_content);
    m_lengthFieldFilled = 0;
    m_frameLength = 0;
    m_filled = 0;
    m_whole = false;
}
