/*
 * Lists and opens FTDI converters through libftdi1; each call makes a fresh context and a fresh
 * device list, and both are freed on return. DeviceAt walks the list to its index and reads the
 * description and serial strings. OpenBySerial reads the strings of each entry until the serial
 * matches, opens that entry and hands the opened context to a LinuxFtdiHandle.
 */
#include "platform/linux/LinuxFtdiLibrary.h"

#include "platform/linux/FtdiContext.h"
#include "platform/linux/LinuxFtdiHandle.h"

#include <ftdi.h>

#include <memory>

namespace {

struct ListDeleter {
    void operator()(ftdi_device_list* list) const { ftdi_list_free(&list); }
};
using ListPtr = std::unique_ptr<ftdi_device_list, ListDeleter>;

// Lists the attached converters; the count, or -1 on failure.
int FindAll(ftdi_context* context, ListPtr& list)
{
    ftdi_device_list* raw = nullptr;
    const int count = ftdi_usb_find_all(context, &raw, 0, 0);
    // The list is owned even when the count is negative, so whatever libftdi returned is freed.
    list.reset(raw);
    return count < 0 ? -1 : count;
}

std::optional<FtdiDeviceInfo> ReadStrings(ftdi_context* context, libusb_device* device)
{
    char description[128] = {};
    char serial[128] = {};
    if (ftdi_usb_get_strings2(context, device, nullptr, 0, description, sizeof description, serial, sizeof serial) < 0)
        return std::nullopt;
    return FtdiDeviceInfo{serial, description};
}

}  // namespace

int LinuxFtdiLibrary::CountDevices()
{
    FtdiContextPtr context = NewFtdiContext();
    if (!context)
        return -1;
    ListPtr list;
    return FindAll(context.get(), list);
}

std::optional<FtdiDeviceInfo> LinuxFtdiLibrary::DeviceAt(int index)
{
    FtdiContextPtr context = NewFtdiContext();
    ListPtr list;
    // A failed listing (-1) and a count no higher than index both give nullopt; for example, two
    // converters with index 2.
    if (!context || index < 0 || FindAll(context.get(), list) <= index)
        return std::nullopt;
    ftdi_device_list* entry = list.get();
    for (int i = 0; i < index && entry; ++i)
        entry = entry->next;
    if (!entry)
        return std::nullopt;
    return ReadStrings(context.get(), entry->dev);
}

std::unique_ptr<FtdiHandle> LinuxFtdiLibrary::OpenBySerial(const std::string& serialNumber)
{
    FtdiContextPtr context = NewFtdiContext();
    ListPtr list;
    if (!context || FindAll(context.get(), list) <= 0)
        return nullptr;
    for (ftdi_device_list* entry = list.get(); entry; entry = entry->next) {
        const auto info = ReadStrings(context.get(), entry->dev);
        if (!info || info->serialNumber != serialNumber)
            continue;
        // Only the first entry with the serial is tried; a failed open returns null without
        // looking further.
        if (ftdi_usb_open_dev(context.get(), entry->dev) < 0)
            return nullptr;
        // release() moves ownership of the context to the handle, whose destructor closes and
        // frees it; the list is still freed here.
        return std::make_unique<LinuxFtdiHandle>(context.release());
    }
    return nullptr;
}
