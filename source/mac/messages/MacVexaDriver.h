#pragma once

#include <string>

// Answers the client's questions about a kernel driver for the serial cutter. This platform needs
// none, so the answers are fixed.
class MacVexaDriver {
public:
    void driverInfo(std::string* out) const;
    bool startDriverUpdater(std::string* out) const;
    std::string getDriverInstallationStatus() const;
    bool driverUpdateAvailable() const;
    void cleanUp() const;
};
