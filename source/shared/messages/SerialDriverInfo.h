#pragma once

#include <string>

// The client's questions about a kernel driver for the serial cutter, answered by the platform
// class that knows whether this platform needs one.
class SerialDriverInfo {
public:
    virtual ~SerialDriverInfo() = default;
    virtual void driverInfo(std::string* out) const = 0;
    virtual bool startDriverUpdater(std::string* out) const = 0;
    virtual std::string getDriverInstallationStatus() const = 0;
    virtual bool driverUpdateAvailable() const = 0;
    virtual void cleanUp() const = 0;
};
