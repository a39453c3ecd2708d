/*
 * Tests whether the path opens read-write, closing it at once; O_NOCTTY keeps a tty from becoming
 * the controlling terminal.
 */
#include "platform/linux/LinuxDeviceFileProbe.h"

#include <fcntl.h>
#include <unistd.h>

bool LinuxDeviceFileProbe::CanOpen(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}
