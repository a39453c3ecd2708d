/*
 * Finds the device node of the first tty whose parent USB device has the given product id, using a
 * fresh udev context on each call. Every libudev object made here is held by a UdevPtr, so any
 * early return releases the context, the enumeration and the current tty.
 */
#include "platform/linux/UdevFtdiTtyLookup.h"

#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// One deleter serves all three libudev types, with the unref function chosen by overload.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// True only when idProduct parses in full as hex and equals productId: "6001" gives 0x6001, while
// an absent, empty or partly numeric text such as "60zz" gives false.
bool HasProduct(udev_device* usbDevice, uint16_t productId)
{
    const char* text = udev_device_get_sysattr_value(usbDevice, "idProduct");
    if (text == nullptr)
        return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    return end != text && *end == '\0' && value == productId;
}

}  // namespace

std::optional<std::string> UdevFtdiTtyLookup::FindTty(uint16_t productId)
{
    UdevPtr<udev> context(udev_new());
    if (!context)
        return std::nullopt;
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0)
        return std::nullopt;

    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get()))
    {
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!tty)
            continue;
        // The parent is owned by the child and released with it.
        udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
        if (usbDevice == nullptr || !HasProduct(usbDevice, productId))
            continue;
        // A matching tty without a device node is skipped, and the scan goes on.
        const char* node = udev_device_get_devnode(tty.get());
        if (node != nullptr)
            return std::string(node);
    }
    return std::nullopt;
}
