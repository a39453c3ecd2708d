#pragma once

#include <memory>

class Device;
struct DriverServices;

// Creates the driver of a print-and-cut machine's HID unit (device type 3) for the device manager.
std::shared_ptr<Device> MakeMiravaHidDevice(const char* deviceId, const DriverServices& services);
