#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/devices/Device.h"
#include "shared/devices/detection/DetectorTable.h"
#include "platform/DeviceWatch.h"

// How one watch of a family detector reports: its table row and the detector's arrival guard of
// the row's group.
struct FamilyWatchSpec {
    DetectorWatch watch;
    std::atomic<bool>* guard;  // shared with the other watches of the group, or null
};

// One watch of a family detector (a USB or an HID personality of one machine): turns the
// platform watch's notifications into added and removed reports.
class FamilyWatch {
public:
    using Reporter = std::function<void(const std::string& identifier, Device::DeviceType type)>;

    FamilyWatch(const FamilyWatchSpec& spec, Reporter added, Reporter removed);
    ~FamilyWatch();

    // Starts the platform watch (USB or HID, from the installed platform services).
    void Start();
    // Stops the watch's thread and waits for it.
    void Stop();
    std::shared_ptr<RunLoop> Loop() const;

private:
    void Arrived(const std::vector<UsbDeviceInfo>& units);
    void Departed(const std::vector<UsbDeviceInfo>& units);
    bool PassesOpenCheck(const UsbDeviceInfo& unit) const;

    const FamilyWatchSpec m_spec;
    const Reporter m_added;
    const Reporter m_removed;
    std::unique_ptr<DeviceWatch> m_watch;
    std::shared_ptr<RunLoop> m_loop;  // kept after Stop, so readers never race the stop
};

// The maker's USB vendor id.
constexpr int kMakerVendorId = 0x20D3;
