#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/UsbDeviceInfo.h"

// Callbacks of a watch. They run on the watch's own thread, in the order the events happened.
// A watch first reports every matching unit already attached (one arrival batch, in enumeration
// order), then each arrival and departure as it comes. A unit is reported once per attachment, and
// its departure carries the data stored at its arrival.
struct DeviceWatchHandlers {
    std::function<void(const std::vector<UsbDeviceInfo>& units)> arrived;
    std::function<void(const std::vector<UsbDeviceInfo>& units)> departed;
};

// A running watch. Destroying it stops its thread and waits for it (not from inside a callback).
class DeviceWatch {
public:
    virtual ~DeviceWatch() = default;
    // The loop of the watch's thread; tasks posted to it run between notifications.
    virtual std::shared_ptr<RunLoop> Loop() const = 0;
};
