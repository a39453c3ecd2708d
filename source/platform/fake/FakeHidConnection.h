#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/HidConnection.h"

class FakeHidUnit;

// An open simulated HID unit: a reader thread waits for the peer's input reports and hands them
// to the handler, like the real connection's reader.
class FakeHidConnection : public HidConnection {
public:
    FakeHidConnection(std::shared_ptr<FakeHidUnit> unit, HidInputReportHandler onInputReport);
    ~FakeHidConnection() override;

    bool IsOpen() const override;
    void Close() override;
    int WriteReport(unsigned char reportId, const unsigned char* data, size_t length) override;
    int GetInputReport(unsigned char reportId, unsigned char* data, size_t length) override;

private:
    const std::shared_ptr<FakeHidUnit> m_unit;
    const HidInputReportHandler m_onInputReport;
    std::atomic<bool> m_closed{false};
    std::mutex m_closeMutex;
    std::thread m_reader;
};
