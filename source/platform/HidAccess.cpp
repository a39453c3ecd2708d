#include "platform/HidAccess.h"

#include "platform/Platform.h"

std::shared_ptr<HidConnection> OpenFirstHidDevice(int vendorId, int productId, HidInputReportHandler onInputReport)
{
    auto access = Platform::Get<HidAccess>();
    if (!access)
        return nullptr;
    const auto devices = access->Enumerate(vendorId, productId);
    if (devices.empty())
        return nullptr;
    // The first device only, as the machines' transports have always done.
    return access->Open(devices.front().devnode, std::move(onInputReport));
}
