/*
 * Opens a USB unit's serial line through the installed lookup and opener services; when either is
 * not installed, the result is null.
 */
#include "platform/SerialPort.h"

#include "platform/Platform.h"
#include "platform/SerialLineOpener.h"
#include "platform/SerialPortLookup.h"

std::shared_ptr<SerialLine> OpenSerialPort(int vendorId, int productId)
{
    auto lookup = Platform::Get<SerialPortLookup>();
    auto opener = Platform::Get<SerialLineOpener>();
    if (!lookup || !opener)
        return nullptr;
    // The lookup matches on product id alone, so the vendor is checked here; a node that fails to
    // open gives way to the next one.
    for (const auto& port : lookup->FindSerialPorts(productId)) {
        // Another maker's unit that happens to use the same product number is never opened.
        if (port.vendorId != vendorId || port.devnode.empty())
            continue;
        if (auto line = opener->OpenSerialLine(port.devnode))
            return line;
    }
    return nullptr;
}

void CloseSerialPort(std::shared_ptr<SerialLine>& port)
{
    if (port)
        port->Close();
    port.reset();
}
