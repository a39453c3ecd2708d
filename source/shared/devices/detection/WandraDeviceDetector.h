#pragma once

#include "devices/detection/DeviceDetector.h"

// Base of the handheld designer's detector.
class WandraDeviceDetector : public DeviceDetector {
};
