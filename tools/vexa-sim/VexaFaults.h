#pragma once

#include <atomic>

// Faults of the simulated cutter's application side, switched by a test while the bridge runs.
// The boot loader has its own (VexaBootLoader).
class VexaFaults {
public:
    // A silent machine reads and records everything and answers nothing.
    void SetSilent(bool silent) { m_silent = silent; }
    bool Silent() const { return m_silent; }

    // The next `count` answers are blocks of zero bytes of the answer's length on the wire (the
    // machine's request to redo the secure handshake).
    void SendZeroBlocks(int count) { m_zeroBlocks = count; }
    // True, and one fewer left, when the next answer is to be a zero block.
    bool TakeZeroBlock();

    // Cut packets are recorded but refused (reply bytes 1 and 2 not zero).
    void SetRefuseCuts(bool refuse) { m_refuseCuts = refuse; }
    bool RefusesCuts() const { return m_refuseCuts; }

    // The machine is unplugged right after recording the `count`-th cut command from now on,
    // without answering it; 0 turns this off.
    void UnplugAfterCuts(int count) { m_cutsBeforeUnplug = count; }
    // Counts one recorded cut; true when it is the one after which the machine is unplugged.
    bool CutEndsInUnplug();

private:
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_zeroBlocks{0};
    std::atomic<bool> m_refuseCuts{false};
    std::atomic<int> m_cutsBeforeUnplug{0};
};
