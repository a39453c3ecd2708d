#pragma once

#include "shared/families/mirava/MiravaDevice.h"

// The platform's driver of the print-and-cut machine: the protocol of MiravaDevice over the
// machine's USB serial port (MiravaSerialLink) or its Wi-Fi connections (MiravaWifiLink).
class MacMiravaDevice : public MiravaDevice {
public:
    MacMiravaDevice(const char* deviceId, const DriverServices& services);
    // Closes the machine: its threads use the link.
    ~MacMiravaDevice() override;

    // The serial port of the model the identifier names ("0003" product 3, "0005" product 5,
    // any other 7).
    bool Open() override;
    // Ends the machine's threads and lets go of its link (both Wi-Fi connections, or the port);
    // the secure link and the parser mode end with it.
    void Close() override;

    static int ProductFor(const char* deviceId);

protected:
    std::shared_ptr<MiravaLink> OpenSerialLink() override;
    std::shared_ptr<MiravaLink> OpenWifiLink(unsigned long address, int* status, std::string* version) override;
};
