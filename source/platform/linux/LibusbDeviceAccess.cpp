/*
 * Checks whether a USB unit can be opened and claimed exclusively. It lists the devices, matches
 * the unit by bus number and address, and confirms the vendor and product ids. It then opens the
 * device, claims interface 0, releases it at once and closes the device. The libusb context is
 * made on first use under m_mutex and kept until destruction; a failed init is remembered, so
 * later calls fail without retrying.
 */
#include "platform/linux/LibusbDeviceAccess.h"

#include <libusb.h>
#include <memory>

namespace {

struct DeviceListFree {
    void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
struct HandleClose {
    void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};

}  // namespace

LibusbDeviceAccess::~LibusbDeviceAccess()
{
    if (m_context)
        libusb_exit(m_context);
}

libusb_context* LibusbDeviceAccess::Context()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_context && !m_initFailed && libusb_init(&m_context) != 0) {
        m_context = nullptr;
        m_initFailed = true;
    }
    return m_context;
}

UsbOpenResult LibusbDeviceAccess::TryOpenExclusive(const UsbDeviceInfo& unit)
{
    libusb_context* context = Context();
    if (!context)
        return UsbOpenResult::Failed;
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context, &raw);
    if (count < 0)
        return UsbOpenResult::Failed;
    // Frees the list and unreferences its devices on every return path.
    std::unique_ptr<libusb_device*, DeviceListFree> list(raw);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = raw[i];
        if (libusb_get_bus_number(device) != unit.busNumber || libusb_get_device_address(device) != unit.deviceAddress)
            continue;
        libusb_device_descriptor descriptor{};
        // A matching bus and address with other ids is treated as a different device and fails
        // instead of being opened.
        if (libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.idVendor != unit.vendorId ||
            descriptor.idProduct != unit.productId)
            return UsbOpenResult::Failed;
        libusb_device_handle* rawHandle = nullptr;
        const int opened = libusb_open(device, &rawHandle);
        if (opened == LIBUSB_ERROR_BUSY)
            return UsbOpenResult::ExclusiveAccess;
        if (opened != 0)
            return UsbOpenResult::Failed;
        std::unique_ptr<libusb_device_handle, HandleClose> handle(rawHandle);
        const int claimed = libusb_claim_interface(handle.get(), 0);
        if (claimed == LIBUSB_ERROR_BUSY)
            return UsbOpenResult::ExclusiveAccess;
        if (claimed != 0)
            return UsbOpenResult::Failed;
        // The claim was only a probe; the handle's deleter closes the device after the release.
        libusb_release_interface(handle.get(), 0);
        return UsbOpenResult::Opened;
    }
    return UsbOpenResult::Failed;
}
