#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/HidConnection.h"
#include "platform/UsbDeviceInfo.h"

// Listing and opening HID devices. A device is open for one owner at a time in this process: a
// second Open of the same device fails until the first connection is closed.
class HidAccess {
public:
    virtual ~HidAccess() = default;
    // Matching devices (devnode = the path Open takes), in the system's order.
    virtual std::vector<UsbDeviceInfo> Enumerate(int vendorId, int productId) = 0;
    // Opens the device; with a handler, input reports are delivered to it as they come. Null when
    // the device is gone, already open, or cannot be opened.
    virtual std::shared_ptr<HidConnection> Open(const std::string& path, HidInputReportHandler onInputReport) = 0;
};

// The first device with these ids that opens through the installed HidAccess, or null.
std::shared_ptr<HidConnection> OpenFirstHidDevice(int vendorId, int productId, HidInputReportHandler onInputReport);
