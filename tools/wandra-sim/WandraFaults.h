#pragma once

#include <atomic>

// Faults and answers a test switches on the simulated designer. Packet numbers count the data
// packets of a get transfer from 1, by their place in the transfer; each switch acts once.
class WandraFaults {
public:
    // The get leaves out its N-th data packet the first time it is due (0: off).
    void DropPacket(int number) { m_drop = number; }
    // The get sends its N-th data packet twice (0: off).
    void RepeatPacket(int number) { m_repeat = number; }
    // "open" is answered "busy" this many times before "ok".
    void BusyAnswers(int count) { m_busy = count; }
    // The number the version request is answered with.
    void SetVersion(int version) { m_version = version; }
    int Version() const { return m_version; }

    // The device's side: true once when the packet is the one to drop or repeat.
    bool TakeDrop(int number) { return Take(m_drop, number); }
    bool TakeRepeat(int number) { return Take(m_repeat, number); }
    bool TakeBusy();

private:
    static bool Take(std::atomic<int>& armed, int number);

    std::atomic<int> m_drop{0};
    std::atomic<int> m_repeat{0};
    std::atomic<int> m_busy{0};
    std::atomic<int> m_version{191};
};
