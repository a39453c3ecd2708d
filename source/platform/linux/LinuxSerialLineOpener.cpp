/*
 * Hands serial line opening to LinuxSerialLine::Open, which returns nullptr on failure.
 */
#include "platform/linux/LinuxSerialLineOpener.h"

#include "platform/linux/LinuxSerialLine.h"

std::shared_ptr<SerialLine> LinuxSerialLineOpener::OpenSerialLine(const std::string& path)
{
    return LinuxSerialLine::Open(path);
}
