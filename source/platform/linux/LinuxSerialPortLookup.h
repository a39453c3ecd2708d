#pragma once

#include "platform/SerialPortLookup.h"

// tty nodes whose parent USB unit has the product id, over libudev (made and dropped per call on
// the calling thread).
class LinuxSerialPortLookup : public SerialPortLookup {
public:
    std::vector<UsbDeviceInfo> FindSerialPorts(int productId) override;
};
