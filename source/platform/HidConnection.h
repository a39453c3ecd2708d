#pragma once

#include <cstddef>
#include <functional>

// Called with each input report of an open HID device, on the device's reader thread. The bytes
// are valid only during the call.
using HidInputReportHandler = std::function<void(const unsigned char* report, size_t length)>;

// One open HID device. Closing (or destroying) ends its reader thread; a handler never runs after
// Close() returned. The handler must not close the connection or drop its last reference.
class HidConnection {
public:
    virtual ~HidConnection() = default;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    // Sends one output report: reportId, then the bytes. Returns length on success, 0 on failure.
    virtual int WriteReport(unsigned char reportId, const unsigned char* data, size_t length) = 0;
    // Asks the device for an input report; the reply (without the report id) goes to data.
    // Returns its length, or -1 on failure.
    virtual int GetInputReport(unsigned char reportId, unsigned char* data, size_t length) = 0;
};
