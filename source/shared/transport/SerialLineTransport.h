#pragma once

#include "platform/SerialLine.h"
#include "shared/transport/ByteTransport.h"

#include <atomic>
#include <memory>
#include <string>

// The byte transport over a serial line (a USB serial or CDC unit's device file). One thread reads
// at a time: each read sets the line's first-byte wait from what is left of its own time-out.
class SerialLineTransport : public ByteTransport {
public:
    explicit SerialLineTransport(std::shared_ptr<SerialLine> line);
    ~SerialLineTransport() override;
    SerialLineTransport(const SerialLineTransport&) = delete;
    SerialLineTransport& operator=(const SerialLineTransport&) = delete;

    // Opens the device file through the installed SerialLineOpener and configures the line; null
    // when either fails.
    static std::shared_ptr<SerialLineTransport> Open(const std::string& path, const SerialLineSettings& settings);

    int Write(const unsigned char* data, int length) override;
    int Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout) override;
    int Drain(int mostBytes) override;
    void Close() override;
    bool IsConnected() const override;

private:
    const std::shared_ptr<SerialLine> m_line;
    // The unit went away (hang-up, I/O error): the line stays unusable.
    std::atomic<bool> m_failed{false};
};
