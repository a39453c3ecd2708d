#pragma once

#include <memory>

class Device;

// Creates the driver of a serial cutter (device type 1) for the device manager.
std::shared_ptr<Device> MakeVexaDevice(const char* deviceId);
