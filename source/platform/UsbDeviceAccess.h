#pragma once

#include "platform/UsbDeviceInfo.h"

// Outcome of trying to open a USB unit for this process alone.
enum class UsbOpenResult {
    Opened,           // opened and closed again: nobody holds the unit
    ExclusiveAccess,  // another client (a kernel driver or another process) holds it
    Failed,           // gone, no permission, or any other failure
};

// Inspection of an attached USB unit.
class UsbDeviceAccess {
public:
    virtual ~UsbDeviceAccess() = default;
    // Opens the unit and claims its first interface, then releases and closes it again.
    virtual UsbOpenResult TryOpenExclusive(const UsbDeviceInfo& unit) = 0;
};
