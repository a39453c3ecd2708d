#pragma once

#include "platform/FtdiHandle.h"

#include <memory>
#include <optional>
#include <string>

// What the converter list tells about one attached FTDI device.
struct FtdiDeviceInfo {
    std::string serialNumber;
    std::string description;
};

// Access to the FTDI USB-serial converters attached to the computer: listing and opening by serial
// number. The serial-cutter transport is written against this interface only.
class FtdiLibrary {
public:
    virtual ~FtdiLibrary() = default;

    // Number of attached converters; -1 when the list could not be read.
    virtual int CountDevices() = 0;
    // The converter at a list index (0 = first); nullopt when there is none or its strings could
    // not be read.
    virtual std::optional<FtdiDeviceInfo> DeviceAt(int index) = 0;
    // Opens the converter with this serial number for exclusive use; null when it is absent, in use
    // or cannot be opened (for instance while the kernel's serial driver holds it).
    virtual std::unique_ptr<FtdiHandle> OpenBySerial(const std::string& serialNumber) = 0;
};
