#pragma once

#include <memory>

class Device;
struct DriverServices;

// Creates the driver of a handheld designer (device type 0) for the device manager.
std::shared_ptr<Device> MakeWandraDevice(const char* deviceId, const DriverServices& services);
