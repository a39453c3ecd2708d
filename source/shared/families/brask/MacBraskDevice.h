#pragma once

#include "shared/families/brask/BraskDevice.h"

#include <atomic>
#include <memory>
#include <mutex>

class ByteTransport;

// The platform's driver of the second-generation cutter: the protocol of BraskDevice over the
// machine's USB serial line (vendor 0x20D3, product 9, found through the serial lookup) or, in its
// boot loader, its HID unit (product 8; output reports with report id 1, input reports as they
// come).
//
// On the serial line every reply leads with its count byte L. A read for a fixed length takes
// the L bytes only when the length is L + 1 (else they stay unread and the read answers
// kCountMismatch). A reply of zeros is the machine's request for a new handshake
// (kRestartHandshake): its count byte is 0, which no packet has, so it is known by that byte
// whatever length was asked for, and the rest of it up to that length is taken off the line.
class MacBraskDevice : public BraskDevice {
public:
    static constexpr int kVendorId = 0x20D3;
    static constexpr int kSerialProductId = 0x0009;
    static constexpr int kBootLoaderProductId = 0x0008;
    static constexpr unsigned char kOutputReportId = 1;
    static constexpr int kReportSize = 64;
    // The machine's receiver takes at most this many bytes per write.
    static constexpr int kWritePiece = 16;

    MacBraskDevice(const char* deviceId, const DriverServices& services);
    // Closes the machine: its threads use the link.
    ~MacBraskDevice() override;

    int WriteBuffer(unsigned char* data, int length) override;
    int ReadBuffer(unsigned char* buffer, int length) override;
    // As a serial line holds it (below 100 ms a read does not wait, else whole tenths of a second up
    // to 255); the boot loader's reports are waited for as long.
    void SetReadTimeout(int milliseconds) override;

protected:
    bool OpenLink() override;
    void ReleaseLink() override;
    void InterruptLink() override;
    bool LinkAlive() const override;

private:
    struct Link {
        std::shared_ptr<ByteTransport> transport;
        bool hid = false;
    };
    // Taken under m_linkMutex, so that a close on another thread cannot release the link underneath.
    Link Current() const;
    int ReadSerial(ByteTransport& transport, unsigned char* buffer, int length) const;

    mutable std::mutex m_linkMutex;
    Link m_link;
    std::atomic<int> m_readWaitMs{0};
};
