/*
 * Reads sysfs attributes of a udev device as non-negative ints, with -1 for absent or malformed
 * text, and turns a possibly null C string into a std::string.
 */
#include "platform/linux/UdevHandles.h"

#include <cerrno>
#include <cstdlib>

namespace {

int ParseNumber(const char* text, int base)
{
    if (text == nullptr || *text == '\0')
        return -1;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, base);
    // sysfs values end in a newline, so trailing newlines and spaces are skipped: "0403\n" parses
    // as 0x403. A negative value or one above 0x7fffffff gives -1.
    while (end && (*end == '\n' || *end == ' '))
        ++end;
    if (errno != 0 || end == nullptr || *end != '\0' || value < 0 || value > 0x7fffffff)
        return -1;
    return static_cast<int>(value);
}

}  // namespace

int UdevHexAttribute(udev_device* device, const char* name)
{
    return ParseNumber(udev_device_get_sysattr_value(device, name), 16);
}

int UdevDecimalAttribute(udev_device* device, const char* name)
{
    return ParseNumber(udev_device_get_sysattr_value(device, name), 10);
}

std::string UdevText(const char* text) { return text ? std::string(text) : std::string(); }
