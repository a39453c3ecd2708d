#pragma once

#include "shared/families/miravahid/MiravaHidDevice.h"

#include "ScriptedWrites.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

// A print-and-cut machine's HID unit in memory, scripted by each test. It records every report
// written and plays the machine's side through a responder called for each write; its input
// reports wait for the read thread, whose read waits until one comes or the unit closes.
class ScriptedMiravaHid : public MiravaHidDevice, public ScriptedWrites<ScriptedMiravaHid> {
public:
    using Bytes = std::vector<unsigned char>;

    ScriptedMiravaHid();
    ~ScriptedMiravaHid() override;

    int WriteBuffer(unsigned char* data, int length) override;
    int WaitForReport(unsigned char* data, int length) override;
    bool OpenDevice() override;
    void CloseDevice() override;

    // An input report from the machine.
    void Feed(const Bytes& report);
    // The `nth` write from now on (counting from 1) fails; 0 lets every write through.
    void FailWrite(std::size_t nth);

    bool IsOpen() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Bytes> m_input;
    std::size_t m_writeAttempts = 0;
    std::size_t m_failingWrite = 0;
    bool m_open = false;
};
