/*
 * Keeps the offset an HID print-and-cut get expects next. Start resets it for each transfer, Check
 * judges every packet against it, and RenewResume asks again after silence.
 */
#include "shared/families/miravahid/MiravaHidGetSequence.h"

void MiravaHidGetSequence::Start()
{
    m_expectedOffset = 0;
    m_resumeSent = false;
}

MiravaHidGetSequence::Verdict MiravaHidGetSequence::Check(const WandraPacket& packet)
{
    Verdict verdict;
    if (!packet.HasOffset()) {
        m_expectedOffset = 0;
        verdict.accepted = true;
        return verdict;
    }
    if (packet.Offset() == m_expectedOffset) {
        m_resumeSent = false;
        // For example, a packet at offset 0 with a 60-byte payload moves the expected offset to
        // 60.
        m_expectedOffset += static_cast<uint32_t>(packet.OffsetPayloadLength());
        verdict.accepted = true;
        return verdict;
    }
    if (!m_resumeSent) {
        m_resumeSent = true;
        // Only the first out-of-order packet since the last one taken carries a resend request.
        verdict.resumeFrom = static_cast<int32_t>(m_expectedOffset);
    }
    return verdict;
}

int32_t MiravaHidGetSequence::RenewResume()
{
    m_resumeSent = true;
    return static_cast<int32_t>(m_expectedOffset);
}
