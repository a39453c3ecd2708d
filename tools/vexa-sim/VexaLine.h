#pragma once

#include "FrameReader.h"
#include "VexaBootLoader.h"
#include "VexaFaults.h"
#include "VexaMachine.h"

#include "platform/fake/FakeFtdiDevice.h"
#include "platform/fake/FtdiMachinePeer.h"

#include <memory>
#include <mutex>

// The cutter's serial line behind the fake converter: gathers the host's bytes into frames, hands
// each to the application firmware or, while the machine is in its boot loader, to the loader, and
// sends the answers back, silenced or zeroed as the faults say. The host's threads may write at
// the same time (the cutting thread and the message thread), so frames are handled one at a time.
// The application listens at 200,000 baud and the boot loader at 14,400: bytes the host sends at
// another rate arrive garbled, are counted and understood by neither.
class VexaLine : public FtdiMachinePeer {
public:
    static constexpr double kMachineRate = 200000;
    static constexpr double kBootLoaderRate = 14400;

    VexaLine(std::shared_ptr<VexaMachine> machine, std::shared_ptr<VexaBootLoader> bootLoader,
             std::shared_ptr<VexaFaults> faults, std::shared_ptr<VexaRecord> record);

    void Connect(std::weak_ptr<FakeFtdiDevice> device);
    // The machine restarts into its boot loader. It restarts into the application when the host
    // closes the port after the loader accepted firmware.
    void EnterBootLoader();
    bool InBootLoader() const;
    void Unplug();

    void HostOpened() override;
    void HostClosed() override;
    void BytesFromHost(const unsigned char* data, size_t length) override;

private:
    void Send(std::vector<uint8_t> bytes);
    // Whether the converter's line runs at the rate the machine's state listens at (within the
    // few percent a serial receiver tolerates).
    bool AtListeningRate() const;

    const std::shared_ptr<VexaMachine> m_machine;
    const std::shared_ptr<VexaBootLoader> m_bootLoader;
    const std::shared_ptr<VexaFaults> m_faults;
    const std::shared_ptr<VexaRecord> m_record;

    mutable std::mutex m_mutex;
    std::weak_ptr<FakeFtdiDevice> m_device;
    FrameReader m_reader;
    bool m_inBootLoader = false;
};
