#pragma once

#include "shared/families/miravahid/MiravaHidDevice.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// A print-and-cut machine's HID unit in memory, scripted by each test. It records every report
// written and plays the machine's side through a responder called for each write; its input
// reports wait for the read thread, whose read waits until one comes or the unit closes.
class ScriptedMiravaHid : public MiravaHidDevice {
public:
    using Bytes = std::vector<unsigned char>;
    using Responder = std::function<void(ScriptedMiravaHid& unit, const Bytes& written)>;

    ScriptedMiravaHid();
    ~ScriptedMiravaHid() override;

    int WriteBuffer(unsigned char* data, int length) override;
    int WaitForReport(unsigned char* data, int length) override;
    bool OpenDevice() override;
    void CloseDevice() override;

    void SetResponder(Responder responder);
    // An input report from the machine.
    void Feed(const Bytes& report);
    // The `nth` write from now on (counting from 1) fails; 0 lets every write through.
    void FailWrite(std::size_t nth);
    // Each write takes this long (a slow unit).
    void SetWriteDelay(std::chrono::milliseconds delay);

    std::vector<Bytes> Writes() const;
    // Waits until the writes satisfy the condition; false after five seconds.
    bool WaitForWrites(const std::function<bool(const std::vector<Bytes>&)>& condition);
    bool IsOpen() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Bytes> m_writes;
    std::deque<Bytes> m_input;
    Responder m_responder;
    std::size_t m_writeAttempts = 0;
    std::size_t m_failingWrite = 0;
    std::chrono::milliseconds m_writeDelay{0};
    bool m_open = false;
};
