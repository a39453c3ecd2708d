/*
 * Wraps one open simulated converter for the host. Configuration calls go through Configure, which
 * logs them and applies them to the device only if it is still plugged and the test's predicate
 * lets that kind pass. Reads and writes go straight to the device. Destroying the handle logs a
 * Close and releases the device's exclusive open.
 */
#include "platform/fake/FakeFtdiHandle.h"

#include "platform/Sleeper.h"

FakeFtdiHandle::FakeFtdiHandle(std::shared_ptr<FakeFtdiDevice> device, std::shared_ptr<FtdiCallLog> log,
                               std::function<bool(FtdiCall::Kind)> fails)
    : m_device(std::move(device)), m_log(std::move(log)), m_fails(std::move(fails))
{
}

FakeFtdiHandle::~FakeFtdiHandle()
{
    m_log->Add({FtdiCall::Close, m_device->SerialNumber()});
    m_device->HostClose();
}

bool FakeFtdiHandle::Configure(FtdiCall::Kind kind, int64_t value, int64_t value2)
{
    m_log->Add({kind, m_device->SerialNumber(), value, value2});
    // The call is logged before the check, so a failing call is still recorded.
    return !m_device->IsUnplugged() && !m_fails(kind);
}

bool FakeFtdiHandle::SetBaudRate(unsigned long rate)
{
    if (!Configure(FtdiCall::BaudRate, static_cast<int64_t>(rate)))
        return false;
    m_device->HostSetBaudRate(rate);
    return true;
}

bool FakeFtdiHandle::SetDivisor(uint32_t divisor)
{
    if (!Configure(FtdiCall::Divisor, divisor))
        return false;
    m_device->HostSetDivisor(divisor);
    return true;
}

bool FakeFtdiHandle::SetFlowControlNone()
{
    return Configure(FtdiCall::FlowControlNone);
}

bool FakeFtdiHandle::SetLine8N1()
{
    return Configure(FtdiCall::Line8N1);
}

bool FakeFtdiHandle::SetTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write)
{
    if (!Configure(FtdiCall::Timeouts, read.count(), write.count()))
        return false;
    // Only the read timeout is kept; the write timeout is only logged.
    m_readTimeoutMs = read.count();
    return true;
}

int FakeFtdiHandle::Read(unsigned char* buffer, int length)
{
    // The timeout is loaded atomically on each read and passed through ProtocolTime before the
    // device waits that long.
    return m_device->HostRead(buffer, length, ProtocolTime(std::chrono::milliseconds(m_readTimeoutMs.load())));
}

int FakeFtdiHandle::Write(const unsigned char* data, int length)
{
    m_log->CountWrite();
    return m_device->HostWrite(data, length);
}

int FakeFtdiHandle::ReceiveQueueCount()
{
    return m_device->HostQueueCount();
}
