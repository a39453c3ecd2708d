/*
 * Plugs a simulated designer into the fake bus, as a CDC serial unit or as a HID unit, and unplugs
 * it again. In CDC mode a WandraCdcLink carries the packets, and the machine's Link gets the
 * link's send together with the handshake and unsecure calls. In HID mode an HidPacketLink carries
 * them, and the machine is made without security calls, so it refuses "secure". Files and faults
 * can come from an earlier plug. Unplug does its work once, under m_mutex and the plugged flag,
 * and the destructor calls it.
 */
#include "WandraSimulator.h"

#include "HidPacketLink.h"
#include "WandraCdcLink.h"

#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidUnit.h"
#include "platform/fake/FakeSerialUnit.h"

WandraSimulator::WandraSimulator(std::shared_ptr<FakeBus> bus, Mode mode, std::shared_ptr<FileStore> files,
                                 std::shared_ptr<WandraFaults> faults)
    : m_bus(std::move(bus)), m_mode(mode), m_files(files ? std::move(files) : std::make_shared<FileStore>()),
      m_faults(faults ? std::move(faults) : std::make_shared<WandraFaults>())
{
}

std::shared_ptr<WandraSimulator> WandraSimulator::Plug(std::shared_ptr<FakeBus> bus, Mode mode,
                                                       const std::string& serialNumber,
                                                       std::shared_ptr<FileStore> files,
                                                       std::shared_ptr<WandraFaults> faults)
{
    std::shared_ptr<WandraSimulator> simulator(new WandraSimulator(bus, mode, std::move(files), std::move(faults)));
    WandraSimulator& self = *simulator;
    if (mode == Mode::Cdc) {
        self.m_serial = bus->PlugSerial(kVendorId, kCdcProductId, serialNumber);
        // Only the CDC path can fail: without a serial unit, Plug returns null before any link or
        // machine exists.
        if (!self.m_serial)
            return nullptr;
        self.m_cdc = std::make_shared<WandraCdcLink>(self.m_serial);
        // The callbacks hold raw pointers to members of this simulator. They depend on Unplug,
        // which the destructor runs, stopping the link and the machine before those members are
        // destroyed.
        WandraCdcLink* link = self.m_cdc.get();
        self.m_machine = std::make_unique<WandraMachine>(
            self.m_files, self.m_faults, true,
            WandraMachine::Link{[link](const Packet64::Bytes& p) { return link->Send(p); },
                                [link] { link->BeginHandshake(); }, [link] { link->EndSecure(); }});
        WandraMachine* machine = self.m_machine.get();
        // Reading starts only after the machine exists, since a packet may reach the handler at
        // once on the link's thread.
        self.m_cdc->Start([machine](const Packet64::Bytes& p) { machine->OnPacket(p); });
    } else {
        self.m_hid = std::make_shared<HidPacketLink>();
        HidPacketLink* link = self.m_hid.get();
        self.m_machine = std::make_unique<WandraMachine>(
            self.m_files, self.m_faults, false,
            WandraMachine::Link{[link](const Packet64::Bytes& p) { return link->Send(p); }, nullptr, nullptr});
        WandraMachine* machine = self.m_machine.get();
        // The handler is set before the unit is plugged, so a report arriving right after plugging
        // already finds a handler. The unit is handed to the link afterwards for sending.
        self.m_hid->SetHandler([machine](const Packet64::Bytes& p) { machine->OnPacket(p); });
        self.m_hidUnit = bus->PlugHid(kVendorId, kHidProductId, self.m_hid, serialNumber);
        self.m_hid->SetUnit(self.m_hidUnit);
    }
    self.m_plugged = true;
    return simulator;
}

WandraSimulator::~WandraSimulator() { Unplug(); }

bool WandraSimulator::Plugged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plugged;
}

bool WandraSimulator::Secure() const { return m_cdc && m_cdc->Secure(); }

void WandraSimulator::Unplug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_plugged)
        return;
    // The flag is cleared first, so a second call, such as the destructor's after an explicit
    // Unplug, returns at once.
    m_plugged = false;
    // The device stops talking first (a send waiting for room ends), then the unit leaves the bus.
    if (m_cdc)
        m_cdc->Stop();
    if (m_hid)
        m_hid->Stop();
    m_machine->Stop();
    if (m_serial)
        m_serial->Unplug();
    if (m_hidUnit)
        m_bus->UnplugHid(m_hidUnit);
}
