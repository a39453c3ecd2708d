#pragma once

#include "platform/HidWatchService.h"

// hidraw nodes whose parent USB unit has one vendor and product id, over libudev.
class LinuxHidWatchService : public HidWatchService {
public:
    std::unique_ptr<DeviceWatch> StartHidWatch(int vendorId, int productId, DeviceWatchHandlers handlers) override;
};
