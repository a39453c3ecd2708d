#pragma once

#include "shared/devices/detection/DeviceDetector.h"

// Base of the handheld designer's detector.
class WandraDeviceDetector : public DeviceDetector {
};
