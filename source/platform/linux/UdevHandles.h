#pragma once

#include <libudev.h>
#include <memory>
#include <string>

// Owners of libudev objects. They stay on the thread that made them.
struct UdevUnref {
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using UdevMonitorPtr = std::unique_ptr<udev_monitor, UdevUnref>;
using UdevEnumeratePtr = std::unique_ptr<udev_enumerate, UdevUnref>;
using UdevDevicePtr = std::unique_ptr<udev_device, UdevUnref>;

// A sysfs attribute read as a hexadecimal number (idVendor, idProduct, bcdDevice); -1 when absent
// or malformed.
int UdevHexAttribute(udev_device* device, const char* name);
int UdevDecimalAttribute(udev_device* device, const char* name);
std::string UdevText(const char* text);
