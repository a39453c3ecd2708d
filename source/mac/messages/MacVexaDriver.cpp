/*
 * Fixed answers for the serial cutter's driver questions: nothing to install or update, and a null
 * output pointer is simply skipped.
 */
#include "mac/messages/MacVexaDriver.h"

void MacVexaDriver::driverInfo(std::string* out) const
{
    if (out != nullptr)
        *out = "not available";
}

bool MacVexaDriver::startDriverUpdater(std::string* out) const
{
    if (out != nullptr)
        *out = "no driver for MAC OS";
    return false;
}

std::string MacVexaDriver::getDriverInstallationStatus() const
{
    return "not available";
}

bool MacVexaDriver::driverUpdateAvailable() const
{
    return false;
}

void MacVexaDriver::cleanUp() const {}
