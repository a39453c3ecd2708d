#pragma once

#include "BraskFaults.h"
#include "BraskMachine.h"
#include "BraskRecord.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BraskBootLoader;
class BraskSerialLink;
class FakeBus;
class FakeHidUnit;
class FakeSerialUnit;

// A simulated second-generation cutter on the fake bus. In normal operation it is a serial unit
// (vendor 0x20D3, product 9, a pty the serial lookup finds); in its boot loader a HID unit
// (product 8). The restart packet takes it from the first to the second; the boot loader's ending
// report after a whole image brings it back as a new serial unit. What it received, its faults and
// its firmware survive the switches.
//
//   auto bus = FakeBus::Create(); bus->InstallAsPlatform();
//   auto cutter = BraskSimulator::Plug(bus, BraskSimulator::Personality::Serial);
//   ... the bridge cuts or upgrades ...
//   cutter->Record().Cuts(); cutter->Record().FirmwareImages();
class BraskSimulator : public std::enable_shared_from_this<BraskSimulator> {
public:
    enum class Personality { Serial, BootLoader, Unplugged };
    static constexpr int kVendorId = 0x20D3;
    static constexpr int kSerialProductId = 9;
    static constexpr int kBootLoaderProductId = 8;

    // Null when the pty cannot be made.
    static std::shared_ptr<BraskSimulator> Plug(std::shared_ptr<FakeBus> bus, Personality start,
                                                BraskMachine::Version version = {},
                                                const std::string& serialNumber = "BR000001");
    ~BraskSimulator();
    BraskSimulator(const BraskSimulator&) = delete;
    BraskSimulator& operator=(const BraskSimulator&) = delete;

    // Pulls the plug in either personality: a running transfer or upgrade fails.
    void Unplug();
    Personality Current() const;
    // Waits until the unit is in this personality or the time has passed; true when it is.
    bool WaitFor(Personality personality, std::chrono::milliseconds timeout) const;
    // The device file of the serial unit now on the bus; empty in the boot loader.
    std::string SerialDevicePath() const;
    // How often the unit came onto the bus, as either personality (the first plug included).
    int Arrivals() const;

    BraskRecord& Record() { return *m_record; }
    BraskFaults& Faults() { return *m_faults; }
    BraskMachine& Machine() { return *m_machine; }
    // The last firmware image the boot loader started; nullopt before any.
    std::optional<std::vector<uint8_t>> LastFirmwareImage() const;
    BraskBootLoader& BootLoader() { return *m_bootLoader; }

    // The recorded cut commands as an SVG picture.
    bool WriteSvg(const std::string& path) const;

private:
    BraskSimulator(std::shared_ptr<FakeBus> bus, BraskMachine::Version version, std::string serialNumber);

    // Under m_mutex. False when the pty cannot be made.
    bool PlugSerialLocked();
    void PlugBootLoaderLocked();
    void SetPersonalityLocked(Personality personality);
    // Run by the serial line's thread and by the host's HID write.
    void RestartIntoBootLoader();
    void StartNewImage();

    const std::shared_ptr<FakeBus> m_bus;
    const std::string m_serialNumber;
    const std::shared_ptr<BraskRecord> m_record;
    const std::shared_ptr<BraskFaults> m_faults;
    const std::shared_ptr<BraskMachine> m_machine;
    std::shared_ptr<BraskBootLoader> m_bootLoader;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_switched;
    Personality m_personality = Personality::Unplugged;
    int m_arrivals = 0;
    std::shared_ptr<FakeSerialUnit> m_serialUnit;
    // The serial line; after a restart into the boot loader it has ended but is kept until the
    // next switch, as its own thread ran the restart.
    std::unique_ptr<BraskSerialLink> m_serialLink;
    std::shared_ptr<FakeHidUnit> m_hidUnit;
};
