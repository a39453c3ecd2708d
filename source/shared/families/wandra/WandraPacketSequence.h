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

    // A new transfer: expecting offset 0, nothing taken, no resend asked for. After a resend
    // request, `gapsBeforeAnotherResume` more out-of-order packets (0: none) let another go out.
    void Start(int gapsBeforeAnotherResume = 0);
    // Judges one device packet. Only an accepted packet moves the sequence on; the checks apply
    // once the transfer's header has been read. A packet from before the expected offset carries
    // data already taken (the rest of a stream the device was asked to resend): a duplicate.
    Verdict Check(const WandraPacket& packet, bool headerParsed);
    // The offset to ask the device to resend from, or nothing when a request is outstanding already
    // (the next accepted packet settles it), unless the gaps allowed after a request have come:
    // then the request or its answer was lost and it may be sent again.
    std::optional<int32_t> ClaimResume();
    // The offset to ask for again after a silence, outstanding request or not.
    int32_t RenewResume();

    // Ends the transfer: the offset the device is asked for becomes -1 (which stops its sending),
    // whatever was asked before.
    void Abandon();

private:
    int32_t m_expectedOffset = 0;
    int32_t m_lastOffset = 0;
    bool m_resumeSent = false;
    int m_gapsSinceResume = 0;
    int m_gapsBeforeAnotherResume = 0;
};
