#pragma once

#include <atomic>

// Faults every simulated cutter's application side has, switched by a test while the bridge runs.
// A machine's own faults add theirs.
class CutterFaults {
public:
    // A silent machine reads and records everything and answers nothing.
    void SetSilent(bool silent) { m_silent = silent; }
    bool Silent() const { return m_silent; }

    // The next `count` answers are blocks of zero bytes of the answer's length on the wire: the
    // machine's request to redo the secure handshake. Which packets may be answered so is the
    // machine's choice.
    void SendZeroBlocks(int count) { m_zeroBlocks = count; }
    // True, and one fewer left, when the next answer is to be a zero block.
    bool TakeZeroBlock() { return TakeOne(m_zeroBlocks); }

    // Cut packets are recorded but refused (a nonzero reply byte).
    void SetRefuseCuts(bool refuse) { m_refuseCuts = refuse; }
    bool RefusesCuts() const { return m_refuseCuts; }

protected:
    CutterFaults() = default;
    ~CutterFaults() = default;

    // True, and one fewer left, when any is left; safe against other threads taking at once.
    static bool TakeOne(std::atomic<int>& left);

private:
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_zeroBlocks{0};
    std::atomic<bool> m_refuseCuts{false};
};
