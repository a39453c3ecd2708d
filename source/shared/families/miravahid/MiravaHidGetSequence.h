#pragma once

#include "shared/families/wandra/WandraPacket.h"

#include <cstdint>
#include <optional>

// The order of an HID print-and-cut get's packets. A packet is taken only at the offset expected
// next; any other offset (a later one after a lost packet, or a repeat of one taken) is dropped,
// and the first such packet asks the machine to resend from the expected offset. No further
// request goes out until an in-order packet arrives. The expected offset stays at the hole while
// the request is outstanding, so the resent packets are the ones taken and nothing is ever written
// after a hole.
class MiravaHidGetSequence {
public:
    struct Verdict {
        bool accepted = false;
        // Where the machine is to resend from, when this packet asks for it.
        std::optional<int32_t> resumeFrom;
    };

    // A new transfer: expecting offset 0, no resend asked for.
    void Start();
    // Judges one packet. A packet without an offset carries no place in the file: it starts the
    // count again from 0 and is taken.
    Verdict Check(const WandraPacket& packet);
    // The machine went silent: the request (or what answered it) may have been lost, so it is asked
    // again from the expected offset, outstanding request or not.
    int32_t RenewResume();

private:
    uint32_t m_expectedOffset = 0;
    bool m_resumeSent = false;
};
