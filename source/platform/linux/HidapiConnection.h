#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/HidConnection.h"

struct hid_device_;
class LinuxHidAccess;

// One open hidapi device. Its reader thread waits in hid_read_timeout and hands each input report
// to the handler. hidapi keeps per-device state (its last error) that two threads must not touch
// at once, so reads, writes and report requests take turns on the device; a waiting writer gets
// the device before the reader's next read.
class HidapiConnection : public HidConnection {
public:
    HidapiConnection(std::shared_ptr<LinuxHidAccess> owner, std::string path, hid_device_* device,
                     HidInputReportHandler onInputReport);
    ~HidapiConnection() override;

    bool IsOpen() const override { return !m_closed.load(); }
    void Close() override;
    int WriteReport(unsigned char reportId, const unsigned char* data, size_t length) override;
    int GetInputReport(unsigned char reportId, unsigned char* data, size_t length) override;

private:
    void ReaderLoop();

    const std::shared_ptr<LinuxHidAccess> m_owner;
    const std::string m_path;
    hid_device_* m_device;
    const HidInputReportHandler m_onInputReport;

    std::mutex m_ioMutex;
    std::condition_variable m_turn;
    std::atomic<int> m_othersWaiting{0};  // raised before waiting for the device
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_closed{false};
    std::mutex m_closeMutex;
    std::thread m_reader;
};
