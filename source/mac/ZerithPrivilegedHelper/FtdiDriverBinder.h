#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"

#include <string>
#include <vector>

// Takes the FTDI converters (USB 0403:6001) from the kernel's ftdi_sio driver and gives them back,
// through sysfs. The interfaces it unbinds are remembered in a state file, so that a later load (in
// this or a later run of the helper) rebinds exactly those and nothing a user or another program
// unbound.
class FtdiDriverBinder {
public:
    FtdiDriverBinder(std::string sysfsRoot, std::string stateFile);

    // Unbinds every 0403:6001 interface that ftdi_sio holds. Each is remembered before it is unbound,
    // so none can be lost for want of a state file. 0, or the status of the first failure.
    OSStatus Unbind();
    // Rebinds the remembered interfaces that are still present, still 0403:6001 and driverless.
    // Interfaces that fail stay remembered. 0, or the status of the first failure.
    OSStatus Rebind();

private:
    std::vector<std::string> Interfaces() const;
    bool IsFtdiConverter(const std::string& interfaceName) const;
    bool IsHeldByFtdiSio(const std::string& interfaceName) const;
    bool HasDriver(const std::string& interfaceName) const;
    int WriteDriverFile(const char* fileName, const std::string& interfaceName) const;
    std::vector<std::string> Remembered() const;
    int Remember(const std::vector<std::string>& interfaceNames, bool append) const;
    int Forget(const std::string& interfaceName) const;

    std::string m_sysfsRoot;
    std::string m_stateFile;
};
