#pragma once

#include <mutex>

#include "platform/UsbDeviceAccess.h"

struct libusb_context;

// The open check over libusb: open the unit found by bus number and address, claim interface 0.
// LIBUSB_ERROR_BUSY on the claim (a kernel driver or another process holds it) or on the open is
// the exclusive-access status.
class LibusbDeviceAccess : public UsbDeviceAccess {
public:
    LibusbDeviceAccess() = default;
    ~LibusbDeviceAccess() override;
    UsbOpenResult TryOpenExclusive(const UsbDeviceInfo& unit) override;

private:
    libusb_context* Context();

    std::mutex m_mutex;
    libusb_context* m_context = nullptr;
    bool m_initFailed = false;
};
