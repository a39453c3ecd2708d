#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/HidAccess.h"

// HID devices over hidapi (hidraw backend). hid_init runs once; enumeration, open and close are
// serialised. hidraw has no exclusive open, so this object keeps the set of open paths and
// refuses a second open of the same device.
class LinuxHidAccess : public HidAccess, public std::enable_shared_from_this<LinuxHidAccess> {
public:
    LinuxHidAccess();
    std::vector<UsbDeviceInfo> Enumerate(int vendorId, int productId) override;
    std::shared_ptr<HidConnection> Open(const std::string& path, HidInputReportHandler onInputReport) override;

    // Called by a connection when it closes.
    void Release(const std::string& path, void* device);

private:
    std::mutex m_libraryMutex;  // enumerate, open, close
    std::set<std::string> m_openPaths;
};
