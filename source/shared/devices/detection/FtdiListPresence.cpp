/*
 * True only when the FTDI library is installed, lists a device and its first device can be read.
 */
#include "devices/detection/FtdiListPresence.h"

#include "platform/FtdiLibrary.h"
#include "platform/Platform.h"

bool FtdiListPresence::IsVexaAttached()
{
    const auto library = Platform::Get<FtdiLibrary>();
    return library && library->CountDevices() > 0 && library->DeviceAt(0).has_value();
}
