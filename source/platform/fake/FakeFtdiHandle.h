#pragma once

#include "platform/FtdiHandle.h"
#include "platform/fake/FakeFtdiDevice.h"
#include "platform/fake/FtdiCallLog.h"

#include <atomic>
#include <functional>
#include <memory>

// An open simulated converter: configuration calls are recorded, reads and writes go to the device.
class FakeFtdiHandle : public FtdiHandle {
public:
    // `fails` tells whether a configuration call of a kind is to fail (the test's choice).
    FakeFtdiHandle(std::shared_ptr<FakeFtdiDevice> device, std::shared_ptr<FtdiCallLog> log,
                   std::function<bool(FtdiCall::Kind)> fails);
    ~FakeFtdiHandle() override;

    bool SetBaudRate(unsigned long rate) override;
    bool SetDivisor(uint32_t divisor) override;
    bool SetFlowControlNone() override;
    bool SetLine8N1() override;
    bool SetTimeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) override;
    int Read(unsigned char* buffer, int length) override;
    int Write(const unsigned char* data, int length) override;
    int ReceiveQueueCount() override;

private:
    bool Configure(FtdiCall::Kind kind, int64_t value = 0, int64_t value2 = 0);

    const std::shared_ptr<FakeFtdiDevice> m_device;
    const std::shared_ptr<FtdiCallLog> m_log;
    const std::function<bool(FtdiCall::Kind)> m_fails;
    // Set by one thread while another may read (the protocol changes it per command).
    std::atomic<int64_t> m_readTimeoutMs{5000};
};
