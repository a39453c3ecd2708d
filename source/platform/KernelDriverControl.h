#pragma once

// Taking an FTDI converter away from the kernel's USB-serial driver and giving it back, through the
// privileged helper. The serial-cutter transport asks for it when the converter cannot be opened
// because the kernel driver holds it; tests install a recording stand-in.
class KernelDriverControl {
public:
    virtual ~KernelDriverControl() = default;

    // Makes sure the helper is installed and current; true when it is.
    virtual bool InstallTool() = 0;
    // Unbinds the kernel driver from the converters; true when the helper did so.
    virtual bool UnloadDriver() = 0;
    // Binds the kernel driver to the converters again; true when the helper did so.
    virtual bool LoadDriver() = 0;
};
