#pragma once

#include <string>

// The bridge's requests to the privileged helper, for the FTDI serial transport. Each holds no state
// between calls and opens its own connection to the helper; every failure shows only as false.

// Makes sure the current helper is installed (installing it now if needed, which asks the user for
// an administrator's password).
bool zerithPrivilegedHelper_installTool();
// Asks the helper to take the FTDI converters from the kernel's USB-serial driver.
bool zerithPrivilegedHelper_unloadFtdiKext();
// Asks the helper to give the converters it took back to the kernel's driver.
bool zerithPrivilegedHelper_loadFtdiKext();

// True when no installation is needed or the installation succeeded. The helper counts as installed
// and current when its service-manager units exist, the installed program reports the shipped
// program's version, and the program and its folder are owned by root and writable by no one else.
bool installPrivilegedHelperTool();
// Installs the shipped helper, its units and its authorization policy through the administrator
// prompt; false when the user refuses or cancels, or the installation fails.
bool blessHelperWithLabel(const std::string& label, std::string* error);
