#pragma once

#include <functional>
#include <memory>

#include "platform/DeviceWatch.h"
#include "platform/RunLoopThread.h"

// A watch on the fake bus: its own thread first reports the units attached when it started, then
// runs the events the bus posts to its loop, in order.
class FakeDeviceWatch : public DeviceWatch {
public:
    FakeDeviceWatch(std::vector<UsbDeviceInfo> present, DeviceWatchHandlers handlers, std::function<void()> onStop);
    ~FakeDeviceWatch() override;

    std::shared_ptr<RunLoop> Loop() const override { return m_thread->Loop(); }
    // Called by the bus under its lock; the handlers run on the watch's thread.
    void PostArrival(const UsbDeviceInfo& unit);
    void PostDeparture(const UsbDeviceInfo& unit);

private:
    const DeviceWatchHandlers m_handlers;
    std::function<void()> m_onStop;
    std::unique_ptr<RunLoopThread> m_thread;
};
