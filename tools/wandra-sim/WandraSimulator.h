#pragma once

#include "FileStore.h"
#include "WandraFaults.h"
#include "WandraMachine.h"

#include <memory>
#include <mutex>
#include <string>

class FakeBus;
class FakeHidUnit;
class FakeSerialUnit;
class WandraCdcLink;
class HidPacketLink;

// A simulated handheld designer plugged into the fake bus: as a USB CDC unit (vendor 0x20D3,
// product 0x000C, a pty found by the serial lookup) or as a USB HID unit (product 1). It is what a
// test talks to: the files the device holds, the faults to inject, the machine's record.
//
//   auto bus = FakeBus::Create(); bus->InstallAsPlatform();
//   auto designer = WandraSimulator::Plug(bus, WandraSimulator::Mode::Cdc);
//   ... the bridge puts a file ...
//   designer->Files().List();
//   designer->Unplug();
class WandraSimulator {
public:
    enum class Mode { Cdc, Hid };
    static constexpr int kVendorId = 0x20D3;
    static constexpr int kCdcProductId = 0x000C;
    static constexpr int kHidProductId = 0x0001;

    // Null when the pty cannot be made. files and faults may be shared with an earlier plug of the
    // same unit (its flash survives the unplug); null makes new ones.
    static std::shared_ptr<WandraSimulator> Plug(std::shared_ptr<FakeBus> bus, Mode mode,
                                                 const std::string& serialNumber = "",
                                                 std::shared_ptr<FileStore> files = nullptr,
                                                 std::shared_ptr<WandraFaults> faults = nullptr);
    ~WandraSimulator();
    WandraSimulator(const WandraSimulator&) = delete;
    WandraSimulator& operator=(const WandraSimulator&) = delete;

    // Pulls the plug: the line or HID unit goes away, a running transfer fails.
    void Unplug();
    bool Plugged() const;

    Mode GetMode() const { return m_mode; }
    FileStore& Files() { return *m_files; }
    const std::shared_ptr<FileStore>& SharedFiles() const { return m_files; }
    WandraFaults& Faults() { return *m_faults; }
    const std::shared_ptr<WandraFaults>& SharedFaults() const { return m_faults; }
    WandraMachine& Machine() { return *m_machine; }
    // CDC only: whether the line is encrypted now.
    bool Secure() const;

private:
    WandraSimulator(std::shared_ptr<FakeBus> bus, Mode mode, std::shared_ptr<FileStore> files,
                    std::shared_ptr<WandraFaults> faults);

    const std::shared_ptr<FakeBus> m_bus;
    const Mode m_mode;
    const std::shared_ptr<FileStore> m_files;
    const std::shared_ptr<WandraFaults> m_faults;
    std::shared_ptr<WandraCdcLink> m_cdc;
    std::shared_ptr<FakeSerialUnit> m_serial;
    std::shared_ptr<HidPacketLink> m_hid;
    std::shared_ptr<FakeHidUnit> m_hidUnit;
    std::unique_ptr<WandraMachine> m_machine;
    mutable std::mutex m_mutex;  // guards the plugged state
    bool m_plugged = false;
};
