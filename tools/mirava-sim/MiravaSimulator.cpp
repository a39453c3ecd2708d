/*
 * Creates a simulated machine on a FakeBus in one of two personalities. Plug checks the product id
 * against the personality and builds the simulator. For a serial personality it then runs a
 * MiravaSimLink over the fake serial unit; otherwise it joins a HidPacketLink and a
 * MiravaSimHidMachine through callbacks and plugs a HID unit. Unplug runs once under m_mutex,
 * guarded by m_plugged, and the destructor calls it.
 */
#include "MiravaSimulator.h"

#include "DescriptorLine.h"
#include "HidPacketLink.h"
#include "MiravaSimHidMachine.h"
#include "MiravaSimLink.h"

#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidUnit.h"
#include "platform/fake/FakeSerialUnit.h"

bool MiravaSimulator::ValidProduct(Personality personality, int productId)
{
    // Any other id, or an id of the other personality, makes Plug return null.
    if (personality == Personality::Serial)
        return productId == 3 || productId == 5 || productId == 7;
    return productId == 2 || productId == 4 || productId == 6;
}

MiravaSimulator::MiravaSimulator(std::shared_ptr<FakeBus> bus, Personality personality, int productId,
                                 std::shared_ptr<MiravaSimRecord> record, std::shared_ptr<MiravaSimFaults> faults,
                                 std::shared_ptr<FileStore> files)
    : m_bus(std::move(bus)),
      m_personality(personality),
      m_productId(productId),
      m_record(record ? std::move(record) : std::make_shared<MiravaSimRecord>()),
      m_faults(faults ? std::move(faults) : std::make_shared<MiravaSimFaults>()),
      m_files(files ? std::move(files) : std::make_shared<FileStore>())
{
}

std::shared_ptr<MiravaSimulator> MiravaSimulator::Plug(std::shared_ptr<FakeBus> bus, Personality personality,
                                                       int productId, const std::string& serialNumber,
                                                       std::shared_ptr<MiravaSimRecord> record,
                                                       std::shared_ptr<MiravaSimFaults> faults,
                                                       std::shared_ptr<FileStore> files)
{
    if (!ValidProduct(personality, productId))
        return nullptr;
    std::shared_ptr<MiravaSimulator> simulator(new MiravaSimulator(bus, personality, productId, std::move(record),
                                                                   std::move(faults), std::move(files)));
    MiravaSimulator& self = *simulator;
    if (personality == Personality::Serial) {
        self.m_serial = bus->PlugSerial(kVendorId, productId, serialNumber);
        // Returning here drops the only reference; the destructor's Unplug does nothing because
        // m_plugged is still false.
        if (!self.m_serial)
            return nullptr;
        // The bridge closes and reopens a serial machine that answered with a zero block.
        self.m_link = std::make_unique<MiravaSimLink>(std::make_unique<DescriptorLine>(self.m_serial), self.m_record,
                                                      self.m_faults, self.m_files, true);
        self.m_link->Start();
    } else {
        self.m_hid = std::make_shared<HidPacketLink>();
        HidPacketLink* link = self.m_hid.get();
        self.m_hidMachine = std::make_unique<MiravaSimHidMachine>(
            self.m_record, self.m_faults, self.m_files, [link](const Packet64::Bytes& p) { return link->Send(p); });
        MiravaSimHidMachine* machine = self.m_hidMachine.get();
        self.m_hid->SetHandler([machine](const Packet64::Bytes& p) { machine->OnPacket(p); });
        self.m_hidUnit = bus->PlugHid(kVendorId, productId, self.m_hid, serialNumber);
        self.m_hid->SetUnit(self.m_hidUnit);
    }
    // Set only once the wiring is complete, so an early return above leaves Unplug with nothing to
    // undo.
    self.m_plugged = true;
    return simulator;
}

MiravaSimulator::~MiravaSimulator() { Unplug(); }

// The HID personality has no m_link, so this and ParserOpen report false for it.
bool MiravaSimulator::Secure() const { return m_link && m_link->Secure(); }

bool MiravaSimulator::ParserOpen() const { return m_link && m_link->Machine().ParserOpen(); }

void MiravaSimulator::Unplug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged)
        return;
    // Cleared under the lock, so a second Unplug or the destructor's call returns at once.
    m_plugged = false;
    // The machine stops talking first (a send waiting for room ends), then the unit leaves the bus.
    if (m_link)
        m_link->Stop();
    if (m_hid)
        m_hid->Stop();
    if (m_hidMachine)
        m_hidMachine->Stop();
    // Only one of the serial and HID units exists, depending on the personality.
    if (m_serial)
        m_serial->Unplug();
    if (m_hidUnit)
        m_bus->UnplugHid(m_hidUnit);
}
