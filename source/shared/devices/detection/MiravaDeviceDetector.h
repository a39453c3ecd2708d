#pragma once

#include "shared/devices/detection/DeviceDetector.h"

// Base of the detectors of machines under the maker's own vendor id (print-and-cut family and
// second-generation cutter).
class MiravaDeviceDetector : public DeviceDetector {
};
