#pragma once

#include "shared/common/Sharable.h"
#include "shared/devices/detection/VexaPresence.h"

#include <atomic>
#include <memory>
#include <mutex>

class FtdiHandle;

// The byte transport to a serial cutter behind an FTDI USB-serial converter: finds the first
// converter, opens and configures it, and offers the transfers the cutter protocol is built on. When
// the kernel's USB-serial driver holds the converter, the privileged helper takes it away for the
// life of the connection and gives it back on disconnect.
//
// Every transfer loop re-reads the connected flag, so a disconnect made on another thread ends a
// running read or write at its next step. The open handle is shared with running transfers, so a
// disconnect never frees it under them.
class FtdUSB : public Sharable<FtdUSB>, public VexaPresence {
public:
    static constexpr int kOpenAttempts = 20;
    static constexpr int kWriteReadAttempts = 5;
    static constexpr int kListBufferSize = 64;
    // A length-prefixed read needs room for the count byte and up to 255 bytes.
    static constexpr int kPrefixedReadBuffer = 256;
    static constexpr int kPrefixedRead = -1;
    static constexpr uint16_t kConverterProduct = 0x6001;

    FtdUSB();
    ~FtdUSB();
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
    // Opens the kernel driver's serial device file of a converter, if one exists; *descriptor is
    // the open descriptor, or -1.
    bool OpenSerialPort(int* descriptor);

    // Fixed-length read (length >= 0), or length-prefixed read (kPrefixedRead) into a buffer of
    // kPrefixedReadBuffer bytes. Returns the bytes received (the count byte included).
    int ReadCommand(unsigned char* buffer, int length);
    // Writes the bytes, one per call with 700 µs between them when byteWise; returns the count written.
    int WriteCommand(const unsigned char* data, int length, bool byteWise);
    // Bytes waiting in the receive queue (0 when not connected or on failure).
    int CheckReadStatus();
    // Write, then read, up to 5 attempts with 200 ms pauses while nothing was read.
    int WriteReadCommand(const unsigned char* command, int commandLength, unsigned char* reply, int replyLength,
                         bool byteWise);
    void SetReadTimeout(unsigned long milliseconds);
    void ResetReadTimeout();

    bool IsConnected() const { return m_connected; }
    unsigned long GetBaudRate() const { return m_baudRate; }
    bool GetKextUnloaded() const { return m_kextUnloaded; }

    // The 16-bit divisor that sets a rate exactly: 3,000,000 / rate, with bit 15 when it leaves a
    // remainder.
    static uint32_t DivisorFor(unsigned long baudRate);

private:
    std::shared_ptr<FtdiHandle> Handle() const;
    int ReadInto(FtdiHandle& handle, unsigned char* buffer, int length);
    void ReleaseKernelDriver();

    std::atomic<bool> m_connected{false};
    mutable std::mutex m_handleMutex;  // guards the pointer only, never a transfer
    std::shared_ptr<FtdiHandle> m_handle;
    std::atomic<unsigned long> m_baudRate{0};
    std::atomic<bool> m_kextUnloaded{false};
};
