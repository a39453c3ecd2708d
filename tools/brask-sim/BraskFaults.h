#pragma once

#include <atomic>

// Faults of the simulated cutter's application firmware, switched by a test while the bridge runs.
class BraskFaults {
public:
    // A silent machine reads and records everything and answers nothing.
    void SetSilent(bool silent) { m_silent = silent; }
    bool Silent() const { return m_silent; }

    // The next `count` command packets are not acted on and are answered by zero bytes of the
    // answer's length on the wire: the machine's request to redo the secure handshake. The version
    // query and the handshake's own packets are answered as ever.
    void SendZeroBlocks(int count) { m_zeroBlocks = count; }
    // True, and one fewer left, when the next command is to be answered by a zero block.
    bool TakeZeroBlock() { return TakeOne(m_zeroBlocks); }

    // The next `count` status queries report the machine busy (status bit 1 clear).
    void ReportBusy(int count) { m_busyStatuses = count; }
    bool TakeBusyStatus() { return TakeOne(m_busyStatuses); }

    // Cut packets are recorded but refused (reply byte 2 not zero).
    void SetRefuseCuts(bool refuse) { m_refuseCuts = refuse; }
    bool RefusesCuts() const { return m_refuseCuts; }

private:
    static bool TakeOne(std::atomic<int>& left);

    std::atomic<bool> m_silent{false};
    std::atomic<int> m_zeroBlocks{0};
    std::atomic<int> m_busyStatuses{0};
    std::atomic<bool> m_refuseCuts{false};
};
