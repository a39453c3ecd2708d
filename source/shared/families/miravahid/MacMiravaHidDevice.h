#pragma once

#include "shared/families/miravahid/MiravaHidDevice.h"

#include <memory>
#include <mutex>

class HidReportTransport;

// The platform's driver of the print-and-cut machine's HID unit: the protocol of MiravaHidDevice
// over the unit's HID reports (vendor 0x20D3, the product named in the identifier, output reports
// behind report id 1).
class MacMiravaHidDevice : public MiravaHidDevice {
public:
    static constexpr int kVendorId = 0x20D3;
    static constexpr unsigned char kOutputReportId = 1;

    explicit MacMiravaHidDevice(const char* deviceId);
    // Closes the machine: its threads use the transport.
    ~MacMiravaHidDevice() override;

    // The model's product id from "pid_0002", "pid_0004" or "pid_0006" in the identifier; 0 (no
    // unit) for any other.
    static int ProductIdFor(const char* deviceId);

    int WriteBuffer(unsigned char* data, int length) override;
    int WaitForReport(unsigned char* data, int length) override;
    bool OpenDevice() override;
    void CloseDevice() override;

private:
    std::shared_ptr<HidReportTransport> Current() const;

    mutable std::mutex m_mutex;
    // A thread still inside a read or write holds its own reference; the close ends its wait.
    std::shared_ptr<HidReportTransport> m_transport;
};
