#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SerialLine.h"

// A serial device file (tty, or a pty's slave in tests). Line settings go through termios2, so
// any rate can be set; this class's .cpp therefore never includes <termios.h>.
class LinuxSerialLine : public SerialLine {
public:
    // Opens read/write without becoming the controlling terminal and puts the line in raw mode.
    static std::shared_ptr<LinuxSerialLine> Open(const std::string& path);
    ~LinuxSerialLine() override;

    bool IsOpen() const override;
    void Close() override;
    bool Configure(const SerialLineSettings& settings) override;
    int BaudRate() const override;
    void SetReadTimeout(int milliseconds) override;
    int Read(unsigned char* data, size_t length) override;
    int Write(const unsigned char* data, size_t length) override;
    int BytesWaiting() override;
    void DiscardInput() override;

private:
    explicit LinuxSerialLine(int fd);
    int Descriptor() const;

    // Guards the descriptor's life only: reads and writes run concurrently on the same open file.
    mutable std::mutex m_mutex;
    int m_fd;
    std::atomic<int> m_readTimeoutMs{0};
};
