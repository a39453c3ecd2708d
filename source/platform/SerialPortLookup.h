#pragma once

#include <vector>

#include "platform/UsbDeviceInfo.h"

// Finds the serial device files (tty nodes) of attached USB units.
class SerialPortLookup {
public:
    virtual ~SerialPortLookup() = default;
    // Every serial node whose USB unit has this product id, in the system's enumeration order;
    // devnode is the device file, vendorId/productId the USB unit's ids.
    virtual std::vector<UsbDeviceInfo> FindSerialPorts(int productId) = 0;
};
