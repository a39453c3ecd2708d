#pragma once

#include <memory>

class Device;
struct DriverServices;

// Creates the driver of a print-and-cut machine (device type 2) for the device manager.
std::shared_ptr<Device> MakeMiravaDevice(const char* deviceId, const DriverServices& services);
