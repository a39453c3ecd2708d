#include "platform/linux/LinuxHidWatchService.h"

#include "platform/linux/UdevDeviceWatch.h"
#include "platform/linux/UdevHandles.h"

std::unique_ptr<DeviceWatch> LinuxHidWatchService::StartHidWatch(int vendorId, int productId, DeviceWatchHandlers handlers)
{
    auto matcher = [vendorId, productId](udev_device* device) -> std::optional<UsbDeviceInfo> {
        udev_device* usb = UsbDeviceOf(device);
        if (!usb)
            return std::nullopt;
        UsbDeviceInfo unit = ReadUsbUnit(usb);
        if (unit.vendorId != vendorId || unit.productId != productId)
            return std::nullopt;
        // The unit stays keyed on its USB syspath; a unit with several HID nodes is one machine.
        unit.devnode = UdevText(udev_device_get_devnode(device));
        return unit;
    };
    return std::make_unique<UdevDeviceWatch>("hidraw", "", matcher, std::move(handlers));
}
