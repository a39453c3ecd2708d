#pragma once

#include "platform/UsbWatchService.h"

// USB units (subsystem "usb", devtype "usb_device") with one vendor and product id, over libudev.
class LinuxUsbWatchService : public UsbWatchService {
public:
    std::unique_ptr<DeviceWatch> StartUsbWatch(int vendorId, int productId, DeviceWatchHandlers handlers) override;
};
