#pragma once

#include <chrono>

// One open link to a machine, whatever carries it: an FTDI converter, a serial line, HID reports or
// a TCP connection. Protocol code speaks through this interface only and never asks which one it is.
//
// Time-outs are nominal protocol times: back ends wait ProtocolTime(timeout), so that tests and a
// scaled daemon run the same code with shorter waits. Each read names its own time-out; nothing
// stays set on the link between reads.
class ByteTransport {
public:
    virtual ~ByteTransport() = default;

    // Sends the bytes (one output report on a report link); returns the count the link took, fewer
    // when it failed or was closed meanwhile.
    virtual int Write(const unsigned char* data, int length) = 0;
    // Waits at most `timeout` for input and returns the count delivered, 0 when nothing came in time
    // or the link is closed. A stream link waits for all `length` bytes; a report link delivers one
    // input report (cut to `length`).
    virtual int Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout) = 0;
    // Discards input that has arrived and not been read, but no more than `mostBytes`, so that a
    // chattering machine cannot keep it going; returns the count discarded.
    virtual int Drain(int mostBytes) = 0;
    // Ends the link; reads and writes in progress on other threads end at their next step.
    virtual void Close() = 0;
    virtual bool IsConnected() const = 0;
};
