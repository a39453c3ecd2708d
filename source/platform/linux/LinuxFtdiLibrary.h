#pragma once

#include "platform/FtdiLibrary.h"

// The FTDI library over libftdi1 (0403:6001 and the other converter ids libftdi knows by default).
class LinuxFtdiLibrary : public FtdiLibrary {
public:
    int CountDevices() override;
    std::optional<FtdiDeviceInfo> DeviceAt(int index) override;
    std::unique_ptr<FtdiHandle> OpenBySerial(const std::string& serialNumber) override;
};
