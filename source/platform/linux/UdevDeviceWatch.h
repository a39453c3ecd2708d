#pragma once

#include <functional>
#include <optional>
#include <string>

#include <libudev.h>

#include "platform/DeviceWatch.h"
#include "platform/RunLoopThread.h"

// One watch over udev: on its own thread it makes the udev context and a monitor on the "udev"
// source for one subsystem, enables it, enumerates what is already attached (reported first, as
// one batch), then reports add and remove events as they come, once per USB unit (AttachedUnits).
class UdevDeviceWatch : public DeviceWatch {
public:
    // Turns a udev device of the subsystem into the unit to report, or nothing when it does not match.
    using Matcher = std::function<std::optional<UsbDeviceInfo>(udev_device* device)>;

    UdevDeviceWatch(std::string subsystem, std::string devtype, Matcher matcher, DeviceWatchHandlers handlers);
    ~UdevDeviceWatch() override;

    std::shared_ptr<RunLoop> Loop() const override { return m_thread->Loop(); }

private:
    void Body(RunLoop& loop);

    const std::string m_subsystem;
    const std::string m_devtype;
    const Matcher m_matcher;
    const DeviceWatchHandlers m_handlers;
    std::unique_ptr<RunLoopThread> m_thread;
};

// The parent usb_device of a device (itself when it is one), as an unowned pointer; null if none.
udev_device* UsbDeviceOf(udev_device* device);
// The USB unit's ids and identity read from a usb_device.
UsbDeviceInfo ReadUsbUnit(udev_device* usbDevice);
