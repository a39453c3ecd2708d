/*
 * Scans udev's tty devices and keeps those that have a device node and a USB ancestor with the
 * given product id. Each result's devnode is the tty node, while the other fields come from the
 * USB unit.
 */
#include "platform/linux/LinuxSerialPortLookup.h"

#include "platform/linux/UdevDeviceWatch.h"
#include "platform/linux/UdevHandles.h"

std::vector<UsbDeviceInfo> LinuxSerialPortLookup::FindSerialPorts(int productId)
{
    std::vector<UsbDeviceInfo> ports;
    UdevPtr context(udev_new());
    if (!context)
        return ports;
    UdevEnumeratePtr enumerate(udev_enumerate_new(context.get()));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return ports;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        UdevDevicePtr tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty || !udev_device_get_devnode(tty.get()))
            continue;
        // A tty with no usb_device ancestor is skipped.
        udev_device* usb = UsbDeviceOf(tty.get());
        if (!usb)
            continue;
        UsbDeviceInfo unit = ReadUsbUnit(usb);
        // Only the product id is compared, so any vendor id matches.
        if (unit.productId != productId)
            continue;
        unit.devnode = UdevText(udev_device_get_devnode(tty.get()));
        ports.push_back(unit);
    }
    return ports;
}
