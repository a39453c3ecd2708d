/*
 * Starts a udev watch on usb_device nodes whose matcher keeps only units with exactly the
 * requested vendor and product ids.
 */
#include "platform/linux/LinuxUsbWatchService.h"

#include "platform/linux/UdevDeviceWatch.h"

std::unique_ptr<DeviceWatch> LinuxUsbWatchService::StartUsbWatch(int vendorId, int productId, DeviceWatchHandlers handlers)
{
    auto matcher = [vendorId, productId](udev_device* device) -> std::optional<UsbDeviceInfo> {
        UsbDeviceInfo unit = ReadUsbUnit(device);
        if (unit.vendorId != vendorId || unit.productId != productId)
            return std::nullopt;
        return unit;
    };
    return std::make_unique<UdevDeviceWatch>("usb", "usb_device", matcher, std::move(handlers));
}
