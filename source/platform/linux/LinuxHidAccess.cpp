/*
 * Lists and opens hidapi devices with one vendor and product id. Enumerate, Open and Release all
 * run under m_libraryMutex. Open records the path in m_openPaths and hands the raw handle to a
 * HidapiConnection that holds this object. Release closes that handle and frees the path for a
 * later Open.
 */
#include "platform/linux/LinuxHidAccess.h"

#include <hidapi/hidapi.h>

#include "platform/linux/HidapiConnection.h"

namespace {

std::string NarrowText(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return out;
}

}  // namespace

LinuxHidAccess::LinuxHidAccess()
{
    static std::once_flag once;
    // The once_flag is static, so hid_init runs once per process however many of these objects are
    // built. Its result is not checked.
    std::call_once(once, [] { hid_init(); });
}

std::vector<UsbDeviceInfo> LinuxHidAccess::Enumerate(int vendorId, int productId)
{
    std::vector<UsbDeviceInfo> found;
    std::lock_guard<std::mutex> lock(m_libraryMutex);
    hid_device_info* list = hid_enumerate(static_cast<unsigned short>(vendorId), static_cast<unsigned short>(productId));
    for (hid_device_info* info = list; info; info = info->next) {
        // Zero asks hidapi for any id; the callers mean exactly these.
        if (info->vendor_id != vendorId || info->product_id != productId || !info->path)
            continue;
        UsbDeviceInfo unit;
        unit.devnode = info->path;
        unit.syspath = info->path;
        unit.vendorId = info->vendor_id;
        unit.productId = info->product_id;
        unit.release = info->release_number;
        unit.serialNumber = NarrowText(info->serial_number);
        found.push_back(unit);
    }
    hid_free_enumeration(list);
    return found;
}

std::shared_ptr<HidConnection> LinuxHidAccess::Open(const std::string& path, HidInputReportHandler onInputReport)
{
    hid_device* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_libraryMutex);
        // A path already in m_openPaths gives nullptr without calling hidapi at all.
        if (m_openPaths.count(path))
            return nullptr;
        device = hid_open_path(path.c_str());
        if (!device)
            return nullptr;
        m_openPaths.insert(path);
    }
    // shared_from_this requires this object to be owned by a shared_ptr; otherwise it throws.
    return HidapiConnection::Create(shared_from_this(), path, device, std::move(onInputReport));
}

void LinuxHidAccess::Release(const std::string& path, void* device)
{
    std::lock_guard<std::mutex> lock(m_libraryMutex);
    // Closing and erasing under one lock means Open never sees the path free while its handle is
    // still open.
    hid_close(static_cast<hid_device*>(device));
    m_openPaths.erase(path);
}
