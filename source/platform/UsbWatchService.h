#pragma once

#include <memory>

#include "platform/DeviceWatch.h"

// Arrival and departure watch for USB units with one vendor and product id.
class UsbWatchService {
public:
    virtual ~UsbWatchService() = default;
    virtual std::unique_ptr<DeviceWatch> StartUsbWatch(int vendorId, int productId, DeviceWatchHandlers handlers) = 0;
};
