#pragma once

#include "shared/families/wandra/WandraPacket.h"

#include <cstdint>
#include <optional>

// The order of a get's packets: which offset comes next, which came last, and whether the device
// was already asked to resend. A lost packet keeps the expected offset where the hole is until the
// device resends it, so that nothing is ever appended after a hole.
class WandraPacketSequence {
public:
    enum class Verdict { Accept, Duplicate, Gap };

    // A new transfer: expecting offset 0, nothing taken, no resend asked for.
    void Start();
    // Judges one device packet. Only an accepted packet moves the sequence on; the checks apply
    // once the transfer's header has been read.
    Verdict Check(const WandraPacket& packet, bool headerParsed);
    // The offset to ask the device to resend from, or nothing when a request is outstanding already
    // (the next accepted packet settles it). Once more out-of-order packets than a host and a device
    // hold in flight came after the request, it was lost or its answer was: it may be sent again.
    std::optional<int32_t> ClaimResume();
    // The offset to ask for again after a silence, outstanding request or not.
    int32_t RenewResume();

    static constexpr int kGapsBeforeAnotherResume = 256;
    // Ends the transfer: the offset the device is asked for becomes -1 (which stops its sending),
    // whatever was asked before.
    void Abandon();

private:
    int32_t m_expectedOffset = 0;
    int32_t m_lastOffset = 0;
    bool m_resumeSent = false;
    int m_gapsSinceResume = 0;
};
