#pragma once

#include <cstddef>

// An open serial device file. Raw 8-bit line discipline from the moment it is open.
struct SerialLineSettings {
    int baudRate = 115200;  // any rate; rates without a standard code are set as custom rates
    int dataBits = 8;       // 5..8
    bool parityEnabled = false;
    bool parityOdd = false;
    int stopBits = 1;       // 1 or 2
    bool hardwareFlowControl = false;
};

class SerialLine {
public:
    // Read() results besides a byte count.
    static constexpr int kTimedOut = 0;
    static constexpr int kLineError = -1;  // the unit is gone (hang-up, I/O error) or the line is closed

    virtual ~SerialLine() = default;

    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    virtual bool Configure(const SerialLineSettings& settings) = 0;
    // The rate the line is set to now, as the driver reports it; 0 when unknown.
    virtual int BaudRate() const = 0;

    // Read time-out in the serial-line sense: each Read() waits at most this long for the first
    // byte and returns what has arrived. 0 makes reads non-blocking.
    virtual void SetReadTimeout(int milliseconds) = 0;
    // Up to length bytes; kTimedOut when nothing came in time; kLineError when the unit is gone.
    virtual int Read(unsigned char* data, size_t length) = 0;
    // Writes everything unless the line fails; returns the bytes written (maybe fewer), or
    // kLineError when nothing could be written because the unit is gone.
    virtual int Write(const unsigned char* data, size_t length) = 0;
    // Bytes received and not yet read; 0 when unknown.
    virtual int BytesWaiting() = 0;
    virtual void DiscardInput() = 0;
};
