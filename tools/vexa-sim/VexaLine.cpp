/*
 * Sends the host's bytes through a fixed path under one mutex: a check of the converter's line
 * rate, the FrameReader cutting frames in the framing the current side expects, the boot loader or
 * the machine, and finally Send, which applies the silent and zero-block faults. An unplug,
 * whether asked for by a test or by a machine answer, clears the reader, unplugs the converter and
 * power-cycles the machine. HostClosed switches from the loader back to the application once
 * firmware has been accepted.
 */
#include "VexaLine.h"

#include <cmath>

VexaLine::VexaLine(std::shared_ptr<VexaMachine> machine, std::shared_ptr<VexaBootLoader> bootLoader,
                   std::shared_ptr<VexaFaults> faults, std::shared_ptr<VexaRecord> record)
    : m_machine(std::move(machine)), m_bootLoader(std::move(bootLoader)), m_faults(std::move(faults)),
      m_record(std::move(record))
{
}

void VexaLine::Connect(std::weak_ptr<FakeFtdiDevice> device)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device = std::move(device);
}

void VexaLine::EnterBootLoader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inBootLoader = true;
    m_bootLoader->Restart();
    // Bytes buffered for the application would otherwise be read as loader records.
    m_reader.Clear();
}

bool VexaLine::InBootLoader() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inBootLoader;
}

void VexaLine::Unplug()
{
    std::shared_ptr<FakeFtdiDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The device is taken while the lock is held, but Unplug and PowerCycle are called after
        // it is released.
        device = m_device.lock();
        m_reader.Clear();
    }
    if (device)
        device->Unplug();
    m_machine->PowerCycle();
}

void VexaLine::HostOpened()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reader.Clear();
    // A new port opening drops any half-done handshake, so the next frame is read with
    // count-prefixed framing again.
    m_machine->AbandonHandshake();
}

void VexaLine::HostClosed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reader.Clear();
    if (m_inBootLoader && m_bootLoader->ReceivedFirmware()) {
        m_inBootLoader = false;
        m_machine->FirmwareInstalled();
    }
}

bool VexaLine::AtListeningRate() const
{
    constexpr double kTolerance = 0.03;
    const auto device = m_device.lock();
    if (!device)
        return false;
    const double expected = m_inBootLoader ? kBootLoaderRate : kMachineRate;
    // For example, at 200,000 baud the accepted range is 194,000 to 206,000.
    return std::fabs(device->LineRate() - expected) <= expected * kTolerance;
}

void VexaLine::BytesFromHost(const unsigned char* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!AtListeningRate()) {
        // Garbled bytes never reach the reader, so they cannot corrupt a later frame.
        m_record->CountGarbledBytes(length);
        return;
    }
    m_reader.Push(data, length);
    while (true) {
        // The framing is chosen again for each frame, because a handshake-start answer makes the
        // machine expect a key packet next.
        const auto framing = m_inBootLoader ? FrameReader::Framing::LoaderRecord : m_machine->NextFraming();
        const auto frame = m_reader.Next(framing);
        if (!frame)
            return;
        VexaMachine::Answer answer;
        if (m_inBootLoader)
            answer.bytes = m_bootLoader->HandleRecord(*frame, *m_record);
        else
            answer = m_machine->HandleFrame(*frame);
        if (answer.unplug) {
            // Any bytes still buffered are discarded, and nothing is sent for the frame that
            // caused the unplug.
            m_reader.Clear();
            if (auto device = m_device.lock())
                device->Unplug();
            m_machine->PowerCycle();
            return;
        }
        Send(std::move(answer.bytes));
    }
}

void VexaLine::Send(std::vector<uint8_t> bytes)
{
    if (bytes.empty() || m_faults->Silent())
        return;
    if (m_faults->TakeZeroBlock())
        bytes.assign(bytes.size(), 0x00);
    if (auto device = m_device.lock())
        device->SendToHost(bytes);
}
