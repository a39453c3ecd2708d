/*
 * Fakes a cutting device. The constructor marks it open and hooks the device's data-read signal to
 * store each outgoing message. SendCutCommand records each command and applies whatever hold,
 * close or scripted result was set for its index. One mutex and one condition variable guard all
 * recorded state and wake both the waiting test methods and a held command. HoldAt must be called
 * before its index is reached, and Release lets the held command return.
 */
#include "RecordingDevice.h"

#include <chrono>
#include <cstdint>

namespace {
// The bound for every test wait, so a hang fails the test instead of blocking it.
constexpr std::chrono::seconds kTestPatience(10);
}

RecordingDevice::RecordingDevice(DeviceType type, const char* id) : Device(id)
{
    m_deviceType = type;
    m_opened = true;
    // Each signal becomes one recorded message, and the notify wakes WaitForMessages and
    // WaitForJobEnds.
    m_dataReadSignal.connect([this](std::shared_ptr<Device>, int, unsigned char* data, int len) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.emplace_back(data, data + len);
        m_changed.notify_all();
    });
}

bool RecordingDevice::Open()
{
    m_opened = true;
    return true;
}

// Sends nothing and reports an empty reply.
int RecordingDevice::Write(unsigned char*, int, unsigned char*, int* replyLen)
{
    if (replyLen != nullptr)
        *replyLen = 0;
    return 0;
}

int RecordingDevice::SendCutCommand(Encryptor::CutType type, float x, float y, int waitHint)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Indexes count every command since construction; for example, the third command ever sent has
    // index 2.
    const std::size_t index = m_commands.size();
    m_commands.push_back({type, x, y, waitHint});
    if (index == m_holdAt) {
        m_held = true;
        m_changed.notify_all();
        // The wait releases m_mutex, so WaitUntilHeld and Release can run while the cutting thread
        // is stopped here.
        m_changed.wait(lock, [this] { return m_released; });
    }
    // The close comes after any hold, so a released command can find its transport gone.
    if (index == m_closeAt)
        m_opened = false;
    const auto scripted = m_scripted.find(index);
    // Commands without a scripted result answer 0.
    return scripted != m_scripted.end() ? scripted->second : 0;
}

void RecordingDevice::Close()
{
    // As every driver: the transport first, so that a segment in progress fails its next step.
    m_opened = false;
    StopCutThread();
}

void RecordingDevice::ProcessMessage(unsigned char*, int) {}

void RecordingDevice::Initialize() {}

void RecordingDevice::ScriptResult(std::size_t commandIndex, int result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripted[commandIndex] = result;
}

void RecordingDevice::CloseAt(std::size_t commandIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closeAt = commandIndex;
}

void RecordingDevice::HoldAt(std::size_t commandIndex)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Resetting both flags lets one device hold at several points in turn, each needing its own
    // Release.
    m_holdAt = commandIndex;
    m_held = false;
    m_released = false;
}

bool RecordingDevice::WaitUntilHeld()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kTestPatience, [this] { return m_held; });
}

void RecordingDevice::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

std::vector<RecordingDevice::Command> RecordingDevice::Commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

std::vector<std::vector<unsigned char>> RecordingDevice::Messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

bool RecordingDevice::WaitForMessages(std::size_t count) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kTestPatience, [&] { return m_messages.size() >= count; });
}

bool RecordingDevice::WaitForJobEnds(std::size_t count) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kTestPatience, [&] {
        std::size_t ends = 0;
        for (const auto& message : m_messages)
            ends += message.size() == 16 ? 1 : 0;
        return ends >= count;
    });
}
