#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/HidAccess.h"
#include "platform/HidWatchService.h"
#include "platform/SerialPortLookup.h"
#include "platform/UsbDeviceAccess.h"
#include "platform/UsbWatchService.h"

class FakeDeviceWatch;
class FakeHidPeer;
class FakeHidUnit;
class FakeSerialUnit;

// What a test plugs in as a plain USB unit.
struct FakeUsbUnit {
    int vendorId = 0;
    int productId = 0;
    int release = 0;
    std::string serialNumber;
    UsbOpenResult openResult = UsbOpenResult::Opened;  // what the open check will find
};

// A simulated USB bus for tests and simulated machines. It stands in for the USB watch, the open
// check, the HID watch and access, and the serial lookup; its serial units are ptys, opened by the
// ordinary serial line. Watches behave like the Linux ones: own thread, attached units first, then
// events in the order they happened, once per unit.
class FakeBus : public UsbWatchService,
                public UsbDeviceAccess,
                public HidWatchService,
                public HidAccess,
                public SerialPortLookup,
                public std::enable_shared_from_this<FakeBus> {
public:
    static std::shared_ptr<FakeBus> Create();
    // Installs this bus for every service above (and the Linux serial-line opener, for the ptys).
    void InstallAsPlatform();

    // Returns the unit's syspath, its key for UnplugUsb.
    std::string PlugUsb(const FakeUsbUnit& unit);
    void UnplugUsb(const std::string& syspath);
    void SetOpenResult(const std::string& syspath, UsbOpenResult result);

    std::shared_ptr<FakeHidUnit> PlugHid(int vendorId, int productId, std::shared_ptr<FakeHidPeer> peer = nullptr,
                                         const std::string& serialNumber = "");
    void UnplugHid(const std::shared_ptr<FakeHidUnit>& unit);

    // A serial USB unit: the USB unit arrives on the USB watches, its pty on the serial lookup.
    // Null when no pty could be made. Unplug by FakeSerialUnit::Unplug (or UnplugUsb).
    std::shared_ptr<FakeSerialUnit> PlugSerial(int vendorId, int productId, const std::string& serialNumber = "");

    // Returns once every watch has handled the events of the plugs and unplugs made before the
    // call (and with them whatever their listeners do). Never call it from a watch's thread.
    void Settle();
    // The watches started on this bus and not stopped yet.
    size_t ActiveWatches() const;

    // Services.
    std::unique_ptr<DeviceWatch> StartUsbWatch(int vendorId, int productId, DeviceWatchHandlers handlers) override;
    UsbOpenResult TryOpenExclusive(const UsbDeviceInfo& unit) override;
    std::unique_ptr<DeviceWatch> StartHidWatch(int vendorId, int productId, DeviceWatchHandlers handlers) override;
    std::vector<UsbDeviceInfo> Enumerate(int vendorId, int productId) override;
    std::shared_ptr<HidConnection> Open(const std::string& path, HidInputReportHandler onInputReport) override;
    std::vector<UsbDeviceInfo> FindSerialPorts(int productId) override;

private:
    FakeBus() = default;

    struct UsbEntry {
        UsbDeviceInfo info;
        UsbOpenResult openResult;
        std::shared_ptr<FakeSerialUnit> serial;
    };
    struct WatchEntry {
        bool hid;
        int vendorId;
        int productId;
        FakeDeviceWatch* watch;
    };

    std::unique_ptr<DeviceWatch> StartWatch(bool hid, int vendorId, int productId, DeviceWatchHandlers handlers);
    void Announce(bool hid, const UsbDeviceInfo& unit, bool arrived);  // under m_mutex
    void RemoveUsbLocked(const std::string& syspath);

    mutable std::mutex m_mutex;
    int m_nextId = 1;
    int m_nextWatch = 1;
    std::vector<std::pair<std::string, UsbEntry>> m_usb;                       // in plug order
    std::vector<std::shared_ptr<FakeHidUnit>> m_hid;                           // in plug order
    std::map<int, WatchEntry> m_watches;
};
