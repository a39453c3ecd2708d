#pragma once

#include <string>

// Whether a device file can be opened for reading and writing right now. The FTDI transport asks it
// about the kernel serial driver's port of a converter: that port opening is the proof that the
// kernel driver holds the converter.
class DeviceFileProbe {
public:
    virtual ~DeviceFileProbe() = default;
    // Opens the file (never as a controlling terminal) and closes it again at once.
    virtual bool CanOpen(const std::string& path) = 0;
};
