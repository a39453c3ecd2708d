/*
 * Simulates a bus that keeps plain USB entries (each with its open-check answer and, for serial
 * units, the pty unit), the HID units, and a registry of live watches, all under one mutex. Each
 * plug or unplug changes the lists and, still under that mutex, posts the event to every matching
 * watch, whose own thread later runs the handler. A watch takes its snapshot and registers under
 * the same lock, so a unit plugged at the same moment is either in that snapshot or announced to
 * it, never both and never neither.
 */
#include "platform/fake/FakeBus.h"

#include <algorithm>
#include <chrono>

#include "platform/Platform.h"
#include "platform/RunLoop.h"
#include "platform/SerialLineOpener.h"
#include "platform/fake/FakeDeviceWatch.h"
#include "platform/fake/FakeHidConnection.h"
#include "platform/fake/FakeHidUnit.h"
#include "platform/fake/FakeSerialUnit.h"
#include "platform/linux/LinuxSerialLineOpener.h"

// The constructor is private, so make_shared cannot reach it; the bus must live in a shared_ptr
// for shared_from_this to work.
std::shared_ptr<FakeBus> FakeBus::Create() { return std::shared_ptr<FakeBus>(new FakeBus()); }

void FakeBus::InstallAsPlatform()
{
    // One object serves five of the interfaces; only the serial-line opener is separate, since the
    // ptys open as ordinary serial device files.
    auto self = shared_from_this();
    Platform::Install<UsbWatchService>(self);
    Platform::Install<UsbDeviceAccess>(self);
    Platform::Install<HidWatchService>(self);
    Platform::Install<HidAccess>(self);
    Platform::Install<SerialPortLookup>(self);
    Platform::Install<SerialLineOpener>(std::make_shared<LinuxSerialLineOpener>());
}

void FakeBus::Announce(bool hid, const UsbDeviceInfo& unit, bool arrived)
{
    for (auto& [id, watch] : m_watches) {
        // A watch matches on kind (HID or plain USB) and on both ids; each match gets its own
        // posted copy.
        if (watch.hid != hid || watch.vendorId != unit.vendorId || watch.productId != unit.productId)
            continue;
        if (arrived)
            watch.watch->PostArrival(unit);
        else
            watch.watch->PostDeparture(unit);
    }
}

std::string FakeBus::PlugUsb(const FakeUsbUnit& spec)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UsbDeviceInfo info;
    // One counter is shared by USB, HID and serial plugs, so the first plug gets usb1 and the next
    // gets id 2, whatever its kind; plain units get no devnode.
    const int id = m_nextId++;
    info.syspath = "/sys/devices/fake/usb" + std::to_string(id);
    info.vendorId = spec.vendorId;
    info.productId = spec.productId;
    info.release = spec.release;
    info.serialNumber = spec.serialNumber;
    info.busNumber = 1;
    info.deviceAddress = id;
    m_usb.push_back({info.syspath, UsbEntry{info, spec.openResult, nullptr}});
    Announce(false, info, true);
    return info.syspath;
}

void FakeBus::RemoveUsbLocked(const std::string& syspath)
{
    auto it = std::find_if(m_usb.begin(), m_usb.end(), [&](const auto& e) { return e.first == syspath; });
    if (it == m_usb.end())
        return;
    // Copied out, because the erase destroys the entry.
    const UsbDeviceInfo info = it->second.info;
    m_usb.erase(it);
    Announce(false, info, false);
}

void FakeBus::UnplugUsb(const std::string& syspath)
{
    std::shared_ptr<FakeSerialUnit> serial;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_usb.begin(), m_usb.end(), [&](const auto& e) { return e.first == syspath; });
        if (it == m_usb.end())
            return;
        // A serial entry stays here for now: its removal comes through the callback given in
        // PlugSerial, which takes m_mutex itself, so Unplug must run after this lock is released.
        serial = it->second.serial;
        if (!serial)
            RemoveUsbLocked(syspath);
    }
    // A serial unit leaves by losing its line; its unplug comes back here without the unit.
    if (serial)
        serial->Unplug();
}

void FakeBus::SetOpenResult(const std::string& syspath, UsbOpenResult result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unknown syspath changes nothing.
    for (auto& [path, entry] : m_usb)
        if (path == syspath)
            entry.openResult = result;
}

std::shared_ptr<FakeHidUnit> FakeBus::PlugHid(int vendorId, int productId, std::shared_ptr<FakeHidPeer> peer,
                                             const std::string& serialNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UsbDeviceInfo info;
    const int id = m_nextId++;
    info.syspath = "/sys/devices/fake/hidraw" + std::to_string(id);
    info.devnode = "fake-hidraw" + std::to_string(id);
    info.vendorId = vendorId;
    info.productId = productId;
    info.serialNumber = serialNumber;
    info.busNumber = 1;
    info.deviceAddress = id;
    auto unit = std::make_shared<FakeHidUnit>(info, std::move(peer));
    m_hid.push_back(unit);
    Announce(true, info, true);
    return unit;
}

void FakeBus::UnplugHid(const std::shared_ptr<FakeHidUnit>& unit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_hid.begin(), m_hid.end(), unit);
    if (it == m_hid.end())
        return;
    m_hid.erase(it);
    // Detached before the departure is posted; the caller's reference keeps unit->Info() valid
    // after the erase.
    unit->Detach();
    Announce(true, unit->Info(), false);
}

std::shared_ptr<FakeSerialUnit> FakeBus::PlugSerial(int vendorId, int productId, const std::string& serialNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    UsbDeviceInfo info;
    const int id = m_nextId++;
    info.syspath = "/sys/devices/fake/usb" + std::to_string(id);
    info.vendorId = vendorId;
    info.productId = productId;
    info.serialNumber = serialNumber;
    info.busNumber = 1;
    info.deviceAddress = id;
    // The callback holds the bus weakly, so a unit unplugged after the bus is gone removes
    // nothing.
    std::weak_ptr<FakeBus> bus = shared_from_this();
    auto unit = std::make_shared<FakeSerialUnit>(info, [bus](const std::string& syspath) {
        if (auto self = bus.lock()) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->RemoveUsbLocked(syspath);
        }
    });
    // A unit without a pty is never listed or announced, though its id stays used.
    if (!unit->Valid())
        return nullptr;
    // A serial unit's kernel driver holds its interface, as cdc_acm does.
    m_usb.push_back({info.syspath, UsbEntry{info, UsbOpenResult::ExclusiveAccess, unit}});
    Announce(false, info, true);
    return unit;
}

std::unique_ptr<DeviceWatch> FakeBus::StartWatch(bool hid, int vendorId, int productId, DeviceWatchHandlers handlers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<UsbDeviceInfo> present;
    if (hid) {
        for (const auto& unit : m_hid)
            if (unit->Info().vendorId == vendorId && unit->Info().productId == productId)
                present.push_back(unit->Info());
    } else {
        for (const auto& [path, entry] : m_usb)
            if (entry.info.vendorId == vendorId && entry.info.productId == productId)
                present.push_back(entry.info);
    }
    const int id = m_nextWatch++;
    std::weak_ptr<FakeBus> bus = shared_from_this();
    // The stop callback holds the bus weakly and unregisters the watch from the watch's
    // destructor, before the thread is stopped.
    auto watch = std::make_unique<FakeDeviceWatch>(std::move(present), std::move(handlers), [bus, id] {
        if (auto self = bus.lock()) {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_watches.erase(id);
        }
    });
    // Raw pointer: it stays valid until the watch's destructor runs the stop callback above, which
    // erases this entry under the lock.
    m_watches[id] = WatchEntry{hid, vendorId, productId, watch.get()};
    return watch;
}

std::unique_ptr<DeviceWatch> FakeBus::StartUsbWatch(int vendorId, int productId, DeviceWatchHandlers handlers)
{
    return StartWatch(false, vendorId, productId, std::move(handlers));
}

std::unique_ptr<DeviceWatch> FakeBus::StartHidWatch(int vendorId, int productId, DeviceWatchHandlers handlers)
{
    return StartWatch(true, vendorId, productId, std::move(handlers));
}

UsbOpenResult FakeBus::TryOpenExclusive(const UsbDeviceInfo& unit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [path, entry] : m_usb)
        if (path == unit.syspath)
            return entry.openResult;
    // A syspath never plugged as plain USB, which includes every HID unit, answers Failed.
    return UsbOpenResult::Failed;
}

std::vector<UsbDeviceInfo> FakeBus::Enumerate(int vendorId, int productId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<UsbDeviceInfo> found;
    // Only HID units are listed.
    for (const auto& unit : m_hid)
        if (unit->Info().vendorId == vendorId && unit->Info().productId == productId)
            found.push_back(unit->Info());
    return found;
}

std::shared_ptr<HidConnection> FakeBus::Open(const std::string& path, HidInputReportHandler onInputReport)
{
    std::shared_ptr<FakeHidUnit> unit;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The unit is chosen under the lock, but TryOpen runs after it is released.
        for (const auto& candidate : m_hid)
            if (candidate->Info().devnode == path)
                unit = candidate;
    }
    if (!unit || !unit->TryOpen())
        return nullptr;
    return std::make_shared<FakeHidConnection>(unit, std::move(onInputReport));
}

std::vector<UsbDeviceInfo> FakeBus::FindSerialPorts(int productId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<UsbDeviceInfo> found;
    for (const auto& [path, entry] : m_usb)
        if (entry.serial && entry.info.productId == productId) {
            UsbDeviceInfo info = entry.info;
            info.devnode = entry.serial->DevicePath();
            found.push_back(info);
        }
    return found;
}

size_t FakeBus::ActiveWatches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_watches.size();
}

void FakeBus::Settle()
{
    // The loops are copied under the lock and waited on outside it, because the handlers that a
    // wait lets run may call back into the bus; the shared_ptrs keep each loop alive even if its
    // watch stops meanwhile.
    std::vector<std::shared_ptr<RunLoop>> loops;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [id, entry] : m_watches)
            loops.push_back(entry.watch->Loop());
    }
    for (const auto& loop : loops)
        if (loop)
            loop->WaitUntilIdle();
}
