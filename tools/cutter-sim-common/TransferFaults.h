#pragma once

#include <atomic>

// Faults a test switches on the get transfers of a machine that speaks the 64-byte packet
// protocol. Packet numbers count the data packets of a get from 1, by their place in the transfer;
// each switch acts once.
class TransferFaults {
public:
    // The get leaves out its N-th data packet the first time it is due (0: off).
    void DropPacket(int number) { m_drop = number; }
    // The get sends its N-th data packet twice (0: off).
    void RepeatPacket(int number) { m_repeat = number; }

    // The device's side: true once when the packet is the one to drop or repeat.
    bool TakeDrop(int number) { return Take(m_drop, number); }
    bool TakeRepeat(int number) { return Take(m_repeat, number); }

private:
    static bool Take(std::atomic<int>& armed, int number);

    std::atomic<int> m_drop{0};
    std::atomic<int> m_repeat{0};
};
