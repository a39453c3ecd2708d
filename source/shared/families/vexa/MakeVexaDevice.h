#pragma once

#include <memory>

class Device;
struct DriverServices;

// Creates the driver of a serial cutter (device type 1) for the device manager.
std::shared_ptr<Device> MakeVexaDevice(const char* deviceId, const DriverServices& services);
