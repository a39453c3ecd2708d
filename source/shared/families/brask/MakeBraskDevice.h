#pragma once

#include <memory>

class Device;
struct DriverServices;

// Creates the driver of a second-generation cutter (device types 4 and 5) for the device manager.
std::shared_ptr<Device> MakeBraskDevice(const char* deviceId, const DriverServices& services);
