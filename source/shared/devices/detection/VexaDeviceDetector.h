#pragma once

#include <memory>

#include "shared/devices/detection/DeviceDetector.h"
#include "shared/devices/detection/VexaPresence.h"

// Detector of the serial cutter: a converter arrival is confirmed through the FTDI transport.
class VexaDeviceDetector : public DeviceDetector {
protected:
    explicit VexaDeviceDetector(std::shared_ptr<VexaPresence> ftdUSB) : m_ftdUSB(std::move(ftdUSB)) {}

    std::shared_ptr<VexaPresence> m_ftdUSB;
};
