/*
 * Joins a fake serial unit's line to the machine. Each chunk read is pushed into the frame reader,
 * and Process hands every whole frame to the machine and writes its answer back, ending the line
 * when the machine restarts.
 */
#include "BraskSerialLink.h"

BraskSerialLink::BraskSerialLink(std::shared_ptr<FakeSerialUnit> unit, std::shared_ptr<BraskMachine> machine,
                                 std::shared_ptr<BraskFaults> faults, std::function<void()> onRestart)
    : m_machine(std::move(machine)), m_faults(std::move(faults)), m_onRestart(std::move(onRestart)),
      m_line(std::move(unit))
{
}

void BraskSerialLink::Start()
{
    m_line.Start([this](const uint8_t* data, size_t length) {
        m_reader.Push(data, length);
        if (Process())
            return true;
        // The machine left for its boot loader: nothing on this line is read any more.
        m_line.Stop();
        m_onRestart();
        return false;
    });
}

bool BraskSerialLink::Process()
{
    // Drains every whole frame one read brought in. The framing is asked for each frame, because a
    // handshake ready can turn the next frame into a key packet.
    while (!m_line.Stopping()) {
        const auto frame = m_reader.Next(m_machine->NextFraming());
        if (!frame)
            return true;
        const BraskMachine::Answer answer = m_machine->HandleFrame(*frame);
        if (answer.restartIntoBootLoader)
            return false;
        // A silent fault drops the answer even though the frame was acted on; a failed write still
        // keeps the line reading.
        if (!answer.bytes.empty() && !m_faults->Silent() && !m_line.WriteAll(answer.bytes.data(), answer.bytes.size()))
            return true;
    }
    return true;
}
