#pragma once

#include "shared/messages/SerialDriverInfo.h"

#include <string>

// Answers the client's questions about a kernel driver for the serial cutter. This platform needs
// none, so the answers are fixed.
class MacVexaDriver : public SerialDriverInfo {
public:
    void driverInfo(std::string* out) const override;
    bool startDriverUpdater(std::string* out) const override;
    std::string getDriverInstallationStatus() const override;
    bool driverUpdateAvailable() const override;
    void cleanUp() const override;
};
