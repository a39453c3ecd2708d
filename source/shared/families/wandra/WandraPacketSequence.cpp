/*
 * Tracks one get's offsets. Start resets the state, Check judges each packet and moves on only
 * when it accepts one, ClaimResume and RenewResume give the offset to ask for again, and Abandon
 * sets that offset to -1.
 */
#include "shared/families/wandra/WandraPacketSequence.h"

void WandraPacketSequence::Start(int gapsBeforeAnotherResume)
{
    m_gapsBeforeAnotherResume = gapsBeforeAnotherResume;
    m_expectedOffset = 0;
    m_lastOffset = 0;
    m_resumeSent = false;
    m_gapsSinceResume = 0;
}

WandraPacketSequence::Verdict WandraPacketSequence::Check(const WandraPacket& packet, bool headerParsed)
{
    if (!packet.HasOffset()) {
        m_expectedOffset = 0;
        return Verdict::Accept;
    }
    const auto offset = static_cast<int32_t>(packet.Offset());
    // Before the header is parsed, every offset packet is accepted. After it, a repeat of the last
    // nonzero offset or an offset below the expected one is a duplicate.
    if (headerParsed && offset == m_lastOffset && offset != 0)
        return Verdict::Duplicate;
    if (headerParsed && offset < m_expectedOffset)
        return Verdict::Duplicate;
    if (headerParsed && offset != m_expectedOffset) {
        // Gaps are counted only while a resume is outstanding; ClaimResume uses this count.
        if (m_resumeSent)
            ++m_gapsSinceResume;
        return Verdict::Gap;
    }
    // Accepting a packet settles any outstanding resume. For example, offset 100 with count bits
    // 40 carries 36 bytes, so 136 is expected next.
    m_resumeSent = false;
    m_lastOffset = offset;
    // Offsets count on the wire in 32 bits: the next one wraps as the machine's does, never overflowing.
    m_expectedOffset = static_cast<int32_t>(packet.Offset() + static_cast<uint32_t>(packet.OffsetPayloadLength()));
    return Verdict::Accept;
}

std::optional<int32_t> WandraPacketSequence::ClaimResume()
{
    // With a limit of 0, an outstanding request is handed out again only after an accept or a
    // RenewResume.
    if (m_resumeSent && (m_gapsBeforeAnotherResume == 0 || m_gapsSinceResume < m_gapsBeforeAnotherResume))
        return std::nullopt;
    m_resumeSent = true;
    m_gapsSinceResume = 0;
    return m_expectedOffset;
}

int32_t WandraPacketSequence::RenewResume()
{
    m_resumeSent = true;
    m_gapsSinceResume = 0;
    return m_expectedOffset;
}

void WandraPacketSequence::Abandon()
{
    m_resumeSent = false;
    m_expectedOffset = -1;
}
