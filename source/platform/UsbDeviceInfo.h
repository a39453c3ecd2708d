#pragma once

#include <string>

// Plain data about one USB unit (or one HID node of a USB unit), safe to hand between threads.
struct UsbDeviceInfo {
    std::string syspath;       // the USB unit's stable key for as long as it is attached
    std::string devnode;       // device file, where the unit has one (hidraw node for HID watches)
    int vendorId = 0;
    int productId = 0;
    int release = 0;           // bcdDevice
    std::string serialNumber;
    int busNumber = 0;         // where the USB library finds the unit for an open
    int deviceAddress = 0;
};
