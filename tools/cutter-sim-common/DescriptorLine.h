#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class FakeSerialUnit;

// The machine's end of a byte stream to the host (a fake serial unit's pty, a TCP connection): a
// thread reads what the host writes and hands it on, and writes wait for room beside a wake pipe,
// so that Stop ends both.
class DescriptorLine {
public:
    // Takes the bytes of one read, on the line's thread. False ends the line: its thread returns
    // without touching the line again, so the reader may let the line be destroyed meanwhile.
    using Reader = std::function<bool(const uint8_t* data, size_t length)>;

    // The master end of the unit's pty; the unit stays while the line does.
    explicit DescriptorLine(std::shared_ptr<FakeSerialUnit> unit);
    // `owner` keeps the descriptor open while the line lives (and closes it when it goes, if it owns it).
    DescriptorLine(int descriptor, std::shared_ptr<void> owner);
    ~DescriptorLine();
    DescriptorLine(const DescriptorLine&) = delete;
    DescriptorLine& operator=(const DescriptorLine&) = delete;

    void Start(Reader reader);
    // Ends reading and every write waiting for room; the unit itself stays. On the line's own
    // thread it only marks the line as stopping.
    void Stop();
    bool Stopping() const { return m_stopping; }
    // True once the line's thread has returned because the other end closed the stream, the line
    // failed or it was stopped: the line does nothing more and may go.
    bool Ended() const { return m_ended; }

    // False when the line is gone or stopping before all was written.
    bool WriteAll(const uint8_t* data, size_t length);

private:
    void Run();

    const std::shared_ptr<void> m_owner;
    const int m_master;
    int m_wakePipe[2] = {-1, -1};
    Reader m_reader;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_ended{false};
    std::mutex m_threadMutex;  // guards the handle: the reader's own thread may stop the line
    std::thread m_thread;
};
