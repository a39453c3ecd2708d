#pragma once

#include "shared/families/wandra/WandraPacket.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// The packets the read thread received from an HID unit and the receive thread has not taken yet.
// Whether a packet is there and taking it happen under one lock hold, so a flush on another thread
// never pulls a packet from under the taker. The taker waits on a condition, not by polling.
class WandraReadQueue {
public:
    void Push(const WandraPacket& packet);
    // Discards everything received and not yet taken.
    void Clear();
    // The first packet, or nothing when the queue is empty.
    std::optional<WandraPacket> TryTake();
    // Waits for a packet and takes it; returns nothing as soon as Wake was called (once per call of
    // Wake, even when it came before the wait).
    std::optional<WandraPacket> WaitTake();
    // As WaitTake, but gives up after `limit`; `timedOut` tells a silence from a wake.
    std::optional<WandraPacket> WaitTakeFor(std::chrono::microseconds limit, bool& timedOut);
    void Wake();

private:
    // Under m_mutex, once a wait ended with a wake or a packet: nothing for the wake, else the packet.
    std::optional<WandraPacket> TakeAfterWait();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<WandraPacket> m_packets;
    bool m_wakePending = false;
};
