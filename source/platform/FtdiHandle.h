#pragma once

#include <chrono>
#include <cstdint>

// One open FTDI USB-serial converter. Destroying the handle closes the device.
//
// Time-outs are nominal protocol times; implementations wait ProtocolTime(timeout), so that tests
// and a scaled daemon run the same code with shorter waits.
class FtdiHandle {
public:
    virtual ~FtdiHandle() = default;

    // A standard line rate; true on success.
    virtual bool SetBaudRate(unsigned long rate) = 0;
    // The converter's raw clock divisor value, sent to the chip unchanged (bit 15 and up carry the
    // sub-integer part); this is what sets a non-standard rate exactly. True on success.
    virtual bool SetDivisor(uint32_t divisor) = 0;
    // No hardware or software flow control (xon and xoff characters 0).
    virtual bool SetFlowControlNone() = 0;
    // 8 data bits, 1 stop bit, no parity.
    virtual bool SetLine8N1() = 0;
    virtual bool SetTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) = 0;

    // Waits until `length` bytes have arrived or the read time-out expires and returns the count
    // delivered (fewer, possibly 0, at the time-out); -1 when the device failed or was unplugged.
    virtual int Read(unsigned char* buffer, int length) = 0;
    // Returns the count accepted within the write time-out, -1 when the device failed or was
    // unplugged.
    virtual int Write(const unsigned char* data, int length) = 0;
    // Bytes received and not yet read; -1 when the device failed or was unplugged.
    virtual int ReceiveQueueCount() = 0;
};
