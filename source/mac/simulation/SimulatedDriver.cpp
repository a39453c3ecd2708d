/*
 * Answers the Device calls from a SimulatedDriverScript and counts or records what it was asked,
 * keeping counters in atomics and the version text and message log under m_mutex.
 */
#include "mac/simulation/SimulatedDriver.h"

SimulatedDriver::SimulatedDriver(DeviceType type, const char* id, SimulatedDriverScript script)
    : Device(id), m_script(std::move(script)), m_major(m_script.majorVersion), m_minor(m_script.minorVersion),
      m_versionText(m_script.versionText)
{
    m_deviceType = type;
}

bool SimulatedDriver::Open()
{
    // With openFailures 2, calls 1 and 2 return false and call 3 opens; 0 opens at once; a
    // negative count means Open never opens it. Once open, it stays open until Close or
    // CloseSocket.
    const int call = ++m_openCalls;
    if (m_script.openFailures >= 0 && call > m_script.openFailures)
        m_opened = true;
    return m_opened;
}

int SimulatedDriver::Write(unsigned char*, int len, unsigned char*, int* replyLen)
{
    if (replyLen != nullptr)
        *replyLen = 0;
    return m_opened ? len : 0;
}

void SimulatedDriver::Close()
{
    m_opened = false;
}

void SimulatedDriver::ProcessMessage(unsigned char* data, int len)
{
    // Negative lengths and null data with bytes are ignored; the copy is logged under the lock and
    // sent to the client after it is released.
    if (len < 0 || (len > 0 && data == nullptr))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.emplace_back(data, data + len);
    }
    SendToClient(data, len);
}

void SimulatedDriver::Initialize()
{
    ++m_initializeCalls;
    m_deviceAddedSignal(SharedThis(), GetDeviceIndex(), m_script.initializeStatus);
}

bool SimulatedDriver::GetHasVersion() const
{
    switch (m_deviceType) {
    // Vexa: 0.x has no version and 1.0 has none either; 1.1 or 2.0 has one.
    case Vexa:
        // 1.0 is what the first cutters report before their firmware tells more.
        return m_major != 0 && !(m_major == 1 && m_minor == 0);
    case Brask:
        return m_major != 0 || m_minor != 0;
    default: {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_versionText.empty();
    }
    }
}

std::string SimulatedDriver::GetVersion() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_versionText;
}

std::string SimulatedDriver::ReadVersion()
{
    ++m_readVersionCalls;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_versionText = m_script.readVersionText;
    return m_versionText;
}

bool SimulatedDriver::OpenSocket(unsigned long address, int* reason)
{
    // The address is kept even when the scripted failure makes the call fail.
    m_address = address;
    if (m_script.socketFailure != 0) {
        if (reason != nullptr)
            *reason = m_script.socketFailure;
        return false;
    }
    m_socketDevice = true;
    m_opened = true;
    return true;
}

void SimulatedDriver::CloseSocket()
{
    ++m_closeSocketCalls;
    m_opened = false;
}

std::vector<std::vector<unsigned char>> SimulatedDriver::Messages() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}
