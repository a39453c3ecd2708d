#pragma once

#include "BraskFaults.h"
#include "BraskMachine.h"
#include "DescriptorLine.h"
#include "FrameReader.h"

#include <functional>
#include <memory>

class FakeSerialUnit;

// The cutter's serial line over the pty of a fake serial unit: gathers the host's bytes into
// frames, hands each to the application firmware and writes the answers back, silenced as the
// faults say. When the machine restarts into its boot loader the line ends (its thread returns)
// and the restart handler runs on that thread.
class BraskSerialLink {
public:
    BraskSerialLink(std::shared_ptr<FakeSerialUnit> unit, std::shared_ptr<BraskMachine> machine,
                    std::shared_ptr<BraskFaults> faults, std::function<void()> onRestart);
    BraskSerialLink(const BraskSerialLink&) = delete;
    BraskSerialLink& operator=(const BraskSerialLink&) = delete;

    void Start();

private:
    // False when the machine restarted and the line is to end.
    bool Process();

    const std::shared_ptr<BraskMachine> m_machine;
    const std::shared_ptr<BraskFaults> m_faults;
    const std::function<void()> m_onRestart;
    FrameReader m_reader;  // used on the line's thread only
    // Last, so that its thread has ended before what it reads into goes.
    DescriptorLine m_line;
};
