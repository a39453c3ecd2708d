#pragma once

#include <memory>

#include "platform/DeviceWatch.h"

// Arrival and departure watch for HID nodes whose USB unit has one vendor and product id. The
// units carry the HID node's device file in devnode.
class HidWatchService {
public:
    virtual ~HidWatchService() = default;
    virtual std::unique_ptr<DeviceWatch> StartHidWatch(int vendorId, int productId, DeviceWatchHandlers handlers) = 0;
};
