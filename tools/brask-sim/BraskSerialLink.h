#pragma once

#include "BraskFaults.h"
#include "BraskFrameReader.h"
#include "BraskMachine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class FakeSerialUnit;

// The cutter's serial line over the pty of a fake serial unit: gathers the host's bytes into
// frames, hands each to the application firmware and writes the answers back, silenced as the
// faults say. When the machine restarts into its boot loader the line ends (its thread returns)
// and the restart handler runs on that thread.
class BraskSerialLink {
public:
    BraskSerialLink(std::shared_ptr<FakeSerialUnit> unit, std::shared_ptr<BraskMachine> machine,
                    std::shared_ptr<BraskFaults> faults, std::function<void()> onRestart);
    ~BraskSerialLink();
    BraskSerialLink(const BraskSerialLink&) = delete;
    BraskSerialLink& operator=(const BraskSerialLink&) = delete;

    void Start();
    // Ends reading and any write waiting for room; the unit itself stays.
    void Stop();

private:
    void Run();
    // False when the machine restarted and the line is to end.
    bool Process();
    bool WriteAll(const std::vector<uint8_t>& bytes);

    const std::shared_ptr<FakeSerialUnit> m_unit;
    const std::shared_ptr<BraskMachine> m_machine;
    const std::shared_ptr<BraskFaults> m_faults;
    const std::function<void()> m_onRestart;
    const int m_master;
    int m_wakePipe[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    BraskFrameReader m_reader;  // used on the link's thread only
};
