#pragma once

#include "shared/devices/Device.h"

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <vector>

// A machine driver for tests of the cutting thread: it records every cut command and every message
// the device sends to the client, answers commands at once (or with scripted results), and can hold
// one command until the test releases it, so that job control can be exercised mid-segment. Its
// Close ends the cut job as every driver's does.
class RecordingDevice : public Device {
public:
    // What a draw message does once its segments are in the list: for a job whose list a close
    // emptied on the way.
    using Device::StartCutThread;
    struct Command {
        Encryptor::CutType type;
        float x;
        float y;
        int waitHint;
    };

    explicit RecordingDevice(DeviceType type, const char* id = "usb_test_device");

    bool Open() override;
    int Write(unsigned char* data, int len, unsigned char* reply, int* replyLen) override;
    int SendCutCommand(Encryptor::CutType type, float x, float y, int waitHint) override;
    void Close() override;
    void ProcessMessage(unsigned char* data, int len) override;
    void Initialize() override;

    // The command with this index (0-based, counted over the device's life) returns `result`.
    void ScriptResult(std::size_t commandIndex, int result);
    // The command with this index closes the transport before it answers.
    void CloseAt(std::size_t commandIndex);
    // The command with this index waits inside SendCutCommand until Release().
    void HoldAt(std::size_t commandIndex);
    // Blocks until the held command has been reached; false when it was not within 10 s.
    bool WaitUntilHeld();
    void Release();

    std::vector<Command> Commands() const;
    std::vector<std::vector<unsigned char>> Messages() const;
    // Blocks until `count` messages have reached the client; false when they did not within 10 s.
    bool WaitForMessages(std::size_t count) const;
    // Blocks until the job-end packet has been sent `count` times in all.
    bool WaitForJobEnds(std::size_t count) const;

    bool PauseRequested() const { return m_pauseCut; }
    bool StopRequested() const { return m_stopCut; }
    // Holds the cut list, so that the cutting thread cannot go on with the job while it is held.
    std::unique_lock<std::mutex> LockCutList() { return std::unique_lock<std::mutex>(m_cutMutex); }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Command> m_commands;
    std::vector<std::vector<unsigned char>> m_messages;
    std::map<std::size_t, int> m_scripted;
    std::size_t m_closeAt = SIZE_MAX;
    std::size_t m_holdAt = SIZE_MAX;
    bool m_held = false;
    bool m_released = false;
};
