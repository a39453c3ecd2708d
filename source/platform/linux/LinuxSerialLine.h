#pragma once

#include <atomic>
#include <condition_variable>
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
    LinuxSerialLine(int fd, int wakeFd);
    // The descriptor for one operation (-1 when closed or closing); Release() ends the use.
    int Acquire() const;
    void Release() const;
    // Waits until fd has the event or the line is being closed; false when closing, failing or
    // (with a time-out) when time ran out, which timedOut tells.
    bool WaitFor(int fd, short event, int timeoutMs, bool& timedOut) const;

    // Reads and writes run concurrently on the same open file; Close() wakes them through the
    // eventfd and closes the descriptor only once no operation uses it, so its number can never
    // be reused under a running read.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_idle;
    mutable int m_users = 0;
    bool m_closing = false;
    int m_fd;
    int m_wakeFd;
    std::atomic<int> m_readTimeoutMs{0};
};
