#pragma once

#include "platform/FtdiHandle.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct ftdi_context;

// An open converter over libftdi1. libftdi has no receive-queue count and its read returns at once
// when nothing waits, so a reader thread keeps pulling bytes into a buffer of our own: reads wait on
// that buffer against their own deadline, and the queue count is the buffer's size.
class LinuxFtdiHandle : public FtdiHandle {
public:
    // Takes ownership of an opened context.
    explicit LinuxFtdiHandle(ftdi_context* context);
    ~LinuxFtdiHandle() override;
    LinuxFtdiHandle(const LinuxFtdiHandle&) = delete;
    LinuxFtdiHandle& operator=(const LinuxFtdiHandle&) = delete;

    bool SetBaudRate(unsigned long rate) override;
    bool SetDivisor(uint32_t divisor) override;
    bool SetFlowControlNone() override;
    bool SetLine8N1() override;
    bool SetTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) override;
    int Read(unsigned char* buffer, int length) override;
    int Write(const unsigned char* data, int length) override;
    int ReceiveQueueCount() override;

private:
    void ReaderLoop();

    ftdi_context* const m_context;
    // Serialises writes and control transfers. The reader thread uses only the context's read
    // buffer fields, which those calls never touch, and libusb itself is thread-safe.
    std::mutex m_controlMutex;

    std::mutex m_bufferMutex;
    std::condition_variable m_bufferChanged;
    std::deque<unsigned char> m_received;
    std::chrono::milliseconds m_readTimeout{5000};
    bool m_failed = false;

    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};
