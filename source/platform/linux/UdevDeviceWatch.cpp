/*
 * Watches udev for devices of one subsystem, optionally of one devtype, on its own RunLoopThread.
 * Body first enables a netlink monitor. It then enumerates the devices present and reports the
 * matches in a single arrived call. After that, each add goes to arrived and each remove to
 * departed. The matcher decides which devices count and what UsbDeviceInfo they yield, and
 * AttachedUnits keeps them by syspath for both phases.
 */
#include "platform/linux/UdevDeviceWatch.h"

#include <cstring>

#include "platform/AttachedUnits.h"
#include "platform/linux/UdevHandles.h"

// Returns the device itself if it is a usb/usb_device node, otherwise its nearest such ancestor,
// or nullptr. The libudev parent belongs to the child and lives only as long as it does.
udev_device* UsbDeviceOf(udev_device* device)
{
    const char* devtype = udev_device_get_devtype(device);
    const char* subsystem = udev_device_get_subsystem(device);
    if (devtype && subsystem && std::strcmp(subsystem, "usb") == 0 && std::strcmp(devtype, "usb_device") == 0)
        return device;
    return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
}

UsbDeviceInfo ReadUsbUnit(udev_device* usbDevice)
{
    UsbDeviceInfo unit;
    unit.syspath = UdevText(udev_device_get_syspath(usbDevice));
    // idVendor, idProduct and bcdDevice are hexadecimal text in sysfs, while busnum and devnum are
    // decimal.
    unit.vendorId = UdevHexAttribute(usbDevice, "idVendor");
    unit.productId = UdevHexAttribute(usbDevice, "idProduct");
    unit.release = UdevHexAttribute(usbDevice, "bcdDevice");
    unit.serialNumber = UdevText(udev_device_get_sysattr_value(usbDevice, "serial"));
    unit.busNumber = UdevDecimalAttribute(usbDevice, "busnum");
    unit.deviceAddress = UdevDecimalAttribute(usbDevice, "devnum");
    return unit;
}

UdevDeviceWatch::UdevDeviceWatch(std::string subsystem, std::string devtype, Matcher matcher, DeviceWatchHandlers handlers)
    : m_subsystem(std::move(subsystem)), m_devtype(std::move(devtype)), m_matcher(std::move(matcher)),
      m_handlers(std::move(handlers))
{
    // The thread starts here, after the initialiser list has set every member that Body reads.
    m_thread = std::make_unique<RunLoopThread>([this](RunLoop& loop) { Body(loop); });
}

// The thread is dropped in the body, before any of the members it uses are destroyed.
UdevDeviceWatch::~UdevDeviceWatch() { m_thread.reset(); }

void UdevDeviceWatch::Body(RunLoop& loop)
{
    UdevPtr context(udev_new());
    if (!context) {
        // Without a udev context nothing is watched, but the loop still runs until it is stopped.
        loop.Run();
        return;
    }
    // An empty devtype means any devtype, which is passed to udev as nullptr.
    const char* devtype = m_devtype.empty() ? nullptr : m_devtype.c_str();
    // Enabled before the enumeration so that nothing plugged in between is missed; what both see is
    // de-duplicated by syspath.
    UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (monitor &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), m_subsystem.c_str(), devtype) < 0 ||
         udev_monitor_enable_receiving(monitor.get()) < 0))
        monitor.reset();

    AttachedUnits known;
    std::vector<UsbDeviceInfo> present;
    UdevEnumeratePtr enumerate(udev_enumerate_new(context.get()));
    // Enumeration matches by subsystem only, so the devtype is checked for each device below.
    if (enumerate && udev_enumerate_add_match_subsystem(enumerate.get(), m_subsystem.c_str()) >= 0 &&
        udev_enumerate_scan_devices(enumerate.get()) >= 0) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
        {
            UdevDevicePtr device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
            if (!device)
                continue;
            const char* type = udev_device_get_devtype(device.get());
            if (devtype && (!type || std::strcmp(type, devtype) != 0))
                continue;
            auto unit = m_matcher(device.get());
            // Only when Arrive accepts the syspath is the unit added to present.
            if (unit && known.Arrive(UdevText(udev_device_get_syspath(device.get())), *unit))
                present.push_back(*unit);
        }
    }
    enumerate.reset();
    // Present units go out in one arrived call, and nothing is reported if the loop was already
    // stopped.
    if (!present.empty() && m_handlers.arrived && !loop.Stopped())
        m_handlers.arrived(present);

    if (monitor) {
        udev_monitor* raw = monitor.get();
        // known lives on Body's stack and stays valid for this callback while loop.Run below runs.
        loop.AddDescriptor(udev_monitor_get_fd(raw), [this, raw, &known] {
            // Runs when the monitor descriptor is readable; if nothing can be received, it returns
            // quietly.
            UdevDevicePtr device(udev_monitor_receive_device(raw));
            if (!device)
                return;
            const char* action = udev_device_get_action(device.get());
            const std::string syspath = UdevText(udev_device_get_syspath(device.get()));
            // Only add and remove are handled; any other action, such as change, is ignored.
            if (action && std::strcmp(action, "add") == 0) {
                auto unit = m_matcher(device.get());
                // The single unit is reported only when Arrive accepts its syspath.
                if (unit && known.Arrive(syspath, *unit) && m_handlers.arrived)
                    m_handlers.arrived({*unit});
            } else if (action && std::strcmp(action, "remove") == 0) {
                // A removal has no attributes left: the unit is reported as it was when it arrived.
                auto unit = known.Depart(syspath);
                if (unit && m_handlers.departed)
                    m_handlers.departed({*unit});
            }
        });
    }
    loop.Run();
}
