/*
 * Declares the Linux DeviceFileProbe, whose CanOpen tries a read-write open.
 */
#pragma once

#include "platform/DeviceFileProbe.h"

class LinuxDeviceFileProbe : public DeviceFileProbe {
public:
    bool CanOpen(const std::string& path) override;
};
