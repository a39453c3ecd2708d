/*
 * Keeps one simulated cutter on the fake bus and switches it between a serial unit, run by a
 * BraskSerialLink over a pty, and a HID boot loader. The link's restart handler calls
 * RestartIntoBootLoader and the boot loader's callback calls StartNewImage; each takes m_mutex,
 * checks for the personality it expects and plugs in the other. One record, one fault set and one
 * machine are shared across the switches, and SetPersonalityLocked counts arrivals and wakes
 * WaitFor.
 */
#include "BraskSimulator.h"

#include "BraskBootLoader.h"
#include "BraskSerialLink.h"
#include "CutSvg.h"

#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidUnit.h"
#include "platform/fake/FakeSerialUnit.h"

BraskSimulator::BraskSimulator(std::shared_ptr<FakeBus> bus, BraskMachine::Version version, std::string serialNumber)
    : m_bus(std::move(bus)), m_serialNumber(std::move(serialNumber)), m_record(std::make_shared<BraskRecord>()),
      m_faults(std::make_shared<BraskFaults>()), m_machine(std::make_shared<BraskMachine>(m_record, m_faults, version))
{
}

std::shared_ptr<BraskSimulator> BraskSimulator::Plug(std::shared_ptr<FakeBus> bus, Personality start,
                                                     BraskMachine::Version version, const std::string& serialNumber)
{
    // The object is made with new because the constructor is private, and it must be owned by a
    // shared_ptr before PlugSerialLocked calls weak_from_this.
    std::shared_ptr<BraskSimulator> simulator(new BraskSimulator(std::move(bus), version, serialNumber));
    // The switches run on the line's thread and the host's; they reach the simulator only while it lives.
    const std::weak_ptr<BraskSimulator> weak = simulator;
    simulator->m_bootLoader = std::make_shared<BraskBootLoader>(simulator->m_record, [weak] {
        if (const auto self = weak.lock())
            self->StartNewImage();
    });
    std::lock_guard<std::mutex> lock(simulator->m_mutex);
    // A start of Unplugged plugs nothing. A failed serial plug returns null, and the new simulator
    // is destroyed.
    if (start == Personality::BootLoader)
        simulator->PlugBootLoaderLocked();
    else if (start == Personality::Serial && !simulator->PlugSerialLocked())
        return nullptr;
    return simulator;
}

BraskSimulator::~BraskSimulator() { Unplug(); }

bool BraskSimulator::PlugSerialLocked()
{
    auto unit = m_bus->PlugSerial(kVendorId, kSerialProductId, m_serialNumber);
    if (!unit)
        return false;
    const std::weak_ptr<BraskSimulator> weak = weak_from_this();
    auto link = std::make_unique<BraskSerialLink>(unit, m_machine, m_faults, [weak] {
        if (const auto self = weak.lock())
            self->RestartIntoBootLoader();
    });
    // An earlier line ended with its restart; its thread is not this one.
    m_serialLink = std::move(link);
    m_serialUnit = std::move(unit);
    m_serialLink->Start();
    SetPersonalityLocked(Personality::Serial);
    return true;
}

void BraskSimulator::PlugBootLoaderLocked()
{
    m_bootLoader->Restart();
    m_hidUnit = m_bus->PlugHid(kVendorId, kBootLoaderProductId, m_bootLoader, m_serialNumber);
    SetPersonalityLocked(Personality::BootLoader);
}

void BraskSimulator::SetPersonalityLocked(Personality personality)
{
    m_personality = personality;
    // Unplugged does not count as an arrival; each notify wakes WaitFor callers to check again.
    if (personality != Personality::Unplugged)
        ++m_arrivals;
    m_switched.notify_all();
}

void BraskSimulator::RestartIntoBootLoader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A restart that arrives after Unplug, or after another switch, finds a different personality
    // and does nothing.
    if (m_personality != Personality::Serial)
        return;
    // The line's thread has left its loop; the line object stays until the next switch.
    m_serialUnit->Unplug();
    m_serialUnit.reset();
    // The machine forgets its session key and any half-done handshake, as it would after a power
    // loss.
    m_machine->PowerCycle();
    PlugBootLoaderLocked();
}

void BraskSimulator::StartNewImage()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // This runs on the host's HID write and is ignored unless the boot loader is on the bus.
    if (m_personality != Personality::BootLoader)
        return;
    m_bus->UnplugHid(m_hidUnit);
    m_hidUnit.reset();
    m_machine->PowerCycle();
    if (!PlugSerialLocked())
        SetPersonalityLocked(Personality::Unplugged);
}

void BraskSimulator::Unplug()
{
    std::unique_ptr<BraskSerialLink> link;
    std::shared_ptr<FakeSerialUnit> serial;
    std::shared_ptr<FakeHidUnit> hid;
    {
        // Everything is taken out under the lock and torn down after it, so a restart handler
        // running on the line's thread can take m_mutex, find Unplugged and return.
        std::lock_guard<std::mutex> lock(m_mutex);
        link = std::move(m_serialLink);
        serial = std::move(m_serialUnit);
        hid = std::move(m_hidUnit);
        SetPersonalityLocked(Personality::Unplugged);
    }
    // The line stops before its pty closes; a restart it is running finds the unit unplugged.
    link.reset();
    if (serial)
        serial->Unplug();
    if (hid)
        m_bus->UnplugHid(hid);
    m_machine->PowerCycle();
}

BraskSimulator::Personality BraskSimulator::Current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_personality;
}

bool BraskSimulator::WaitFor(Personality personality, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked first, so a unit already in that personality returns true at once;
    // spurious wakeups check it again.
    return m_switched.wait_for(lock, timeout, [&] { return m_personality == personality; });
}

std::string BraskSimulator::SerialDevicePath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serialUnit ? m_serialUnit->DevicePath() : std::string();
}

int BraskSimulator::Arrivals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
}

std::optional<std::vector<uint8_t>> BraskSimulator::LastFirmwareImage() const
{
    // Copies every recorded image in order to return the last one.
    const auto images = m_record->FirmwareImages();
    if (images.empty())
        return std::nullopt;
    return images.back();
}

bool BraskSimulator::WriteSvg(const std::string& path) const
{
    return CutSvg::WriteFile(m_record->Cuts(), path);
}
