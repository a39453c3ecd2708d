#pragma once

#include "FileStore.h"
#include "MiravaSimFaults.h"
#include "MiravaSimRecord.h"

#include <memory>
#include <mutex>
#include <string>

class FakeBus;
class FakeHidUnit;
class FakeSerialUnit;
class HidPacketLink;
class MiravaSimHidMachine;
class MiravaSimLink;

// A simulated print-and-cut machine plugged into the fake bus: as a serial unit (vendor 0x20D3,
// product 3, 5 or 7; a pty the serial lookup finds, its USB unit seen by the watches) or as a HID
// unit (product 2, 4 or 6; the bridge writes output report id 1). It is what a test talks to: the
// record of what the machine received, the faults to inject, the files it holds.
//
//   auto bus = FakeBus::Create(); bus->InstallAsPlatform();
//   auto machine = MiravaSimulator::Plug(bus, MiravaSimulator::Personality::Serial, 3);
//   ... the bridge cuts ...
//   machine->Record().Cuts();
//   machine->Unplug();
class MiravaSimulator {
public:
    enum class Personality { Serial, Hid };
    static constexpr int kVendorId = 0x20D3;

    static bool ValidProduct(Personality personality, int productId);

    // Null when the product does not fit the personality or the pty cannot be made. The record,
    // faults and files may be shared with an earlier plug of the same machine; null makes new ones.
    static std::shared_ptr<MiravaSimulator> Plug(std::shared_ptr<FakeBus> bus, Personality personality, int productId,
                                                 const std::string& serialNumber = "",
                                                 std::shared_ptr<MiravaSimRecord> record = nullptr,
                                                 std::shared_ptr<MiravaSimFaults> faults = nullptr,
                                                 std::shared_ptr<FileStore> files = nullptr);
    ~MiravaSimulator();
    MiravaSimulator(const MiravaSimulator&) = delete;
    MiravaSimulator& operator=(const MiravaSimulator&) = delete;

    // Pulls the plug: the line or HID unit goes away.
    void Unplug();

    Personality GetPersonality() const { return m_personality; }
    int ProductId() const { return m_productId; }
    MiravaSimRecord& Record() { return *m_record; }
    MiravaSimFaults& Faults() { return *m_faults; }
    FileStore& Files() { return *m_files; }
    // Serial only: whether the line is encrypted now, and whether the parser is open.
    bool Secure() const;
    bool ParserOpen() const;

private:
    MiravaSimulator(std::shared_ptr<FakeBus> bus, Personality personality, int productId,
                    std::shared_ptr<MiravaSimRecord> record, std::shared_ptr<MiravaSimFaults> faults,
                    std::shared_ptr<FileStore> files);

    const std::shared_ptr<FakeBus> m_bus;
    const Personality m_personality;
    const int m_productId;
    const std::shared_ptr<MiravaSimRecord> m_record;
    const std::shared_ptr<MiravaSimFaults> m_faults;
    const std::shared_ptr<FileStore> m_files;
    std::shared_ptr<FakeSerialUnit> m_serial;
    std::unique_ptr<MiravaSimLink> m_link;
    std::shared_ptr<HidPacketLink> m_hid;
    std::unique_ptr<MiravaSimHidMachine> m_hidMachine;
    std::shared_ptr<FakeHidUnit> m_hidUnit;
    std::mutex m_mutex;  // guards the plugged state
    bool m_plugged = false;
};
