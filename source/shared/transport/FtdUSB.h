#pragma once

#include "shared/common/Sharable.h"
#include "shared/devices/detection/VexaPresence.h"
#include "shared/transport/ByteTransport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class FtdiHandle;

// The byte transport to a serial cutter behind an FTDI USB-serial converter: finds the first
// converter, opens and configures it, and carries the bytes. When the kernel's USB-serial driver
// holds the converter, the privileged helper takes it away for the life of the connection and gives
// it back on disconnect.
//
// Every transfer loop re-reads the connected flag, so a disconnect made on another thread ends a
// running read or write at its next step. The open handle is shared with running transfers, so a
// disconnect never frees it under them.
class FtdUSB : public Sharable<FtdUSB>, public VexaPresence, public ByteTransport {
public:
    static constexpr int kOpenAttempts = 20;
    static constexpr int kListBufferSize = 64;
    static constexpr uint16_t kConverterProduct = 0x6001;

    FtdUSB();
    ~FtdUSB() override;
    FtdUSB(const FtdUSB&) = delete;
    FtdUSB& operator=(const FtdUSB&) = delete;

    // Opens and configures the first converter; true when connected (also when it already was, in
    // which case the connection and its rate stay as they are).
    bool ConnectToVexa(unsigned long baudRate);
    // Configures the open converter afresh for another rate (as ConfigureFtdiDevice does); false
    // when not connected or a step failed.
    bool ChangeBaudRate(unsigned long baudRate);
    // Closes the converter; asks for the kernel driver again if this object had it unloaded.
    bool DisconnectFromVexa();
    // True when a converter is attached and the first one's description (up to 63 characters and a
    // NUL) was written to the 64-byte buffer.
    bool EnumerateVexas(char* description);
    // The serial-cutter detector's question: EnumerateVexas with a description it does not keep.
    bool IsVexaAttached() override;
    // Sets the line parameters of an open converter: a 38,400 start rate, the exact divisor of the
    // rate, no flow control, 8N1, read 10 s and write 1 s time-outs.
    bool ConfigureFtdiDevice(FtdiHandle& handle, unsigned long baudRate);

    // The whole buffer in as few calls as the converter takes.
    int Write(const unsigned char* data, int length) override;
    // The converter's read time-out is set to `timeout` when it differs from the one in force.
    int Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout) override;
    // Reads what the receive queue holds, in pieces of at most 256 bytes.
    int Drain(int mostBytes) override;
    void Close() override { DisconnectFromVexa(); }
    bool IsConnected() const override { return m_connected; }

    unsigned long GetBaudRate() const { return m_baudRate; }
    bool GetKextUnloaded() const { return m_kextUnloaded; }

    // The 16-bit divisor that sets a rate exactly: 3,000,000 / rate, with bit 15 when it leaves a
    // remainder.
    static uint32_t DivisorFor(unsigned long baudRate);

private:
    std::shared_ptr<FtdiHandle> Handle() const;
    int ReadInto(FtdiHandle& handle, unsigned char* buffer, int length);
    // The kernel driver's serial device file of a converter exists and opens.
    bool KernelDriverHoldsConverter();
    void ReleaseKernelDriver();

    std::atomic<bool> m_connected{false};
    mutable std::mutex m_handleMutex;  // guards the pointer only, never a transfer
    std::shared_ptr<FtdiHandle> m_handle;
    std::atomic<unsigned long> m_baudRate{0};
    std::atomic<bool> m_kextUnloaded{false};
    // The read time-out the converter was last given, in milliseconds.
    std::atomic<long long> m_readTimeout{0};
};
