#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/HidConnection.h"

struct hid_device_;
class LinuxHidAccess;

// One open hidapi device. hidapi keeps per-device state (its last error) that two threads must not
// touch at once, so every hidapi call on the device is made under one lock, and none of them waits:
// the reader thread sleeps in poll() on a second descriptor of the same hidraw node (hidraw gives
// every open file its own copy of each input report) plus an eventfd that Close() signals, then
// fetches the reports through hidapi without waiting. Writes therefore never wait for a read.
class HidapiConnection : public HidConnection {
public:
    // Null when the watching descriptor cannot be made; the device is then released.
    static std::shared_ptr<HidapiConnection> Create(std::shared_ptr<LinuxHidAccess> owner, std::string path,
                                                    hid_device_* device, HidInputReportHandler onInputReport);
    ~HidapiConnection() override;

    bool IsOpen() const override { return !m_closed.load(); }
    void Close() override;
    int WriteReport(unsigned char reportId, const unsigned char* data, size_t length) override;
    int GetInputReport(unsigned char reportId, unsigned char* data, size_t length) override;

private:
    HidapiConnection(std::shared_ptr<LinuxHidAccess> owner, std::string path, hid_device_* device,
                     HidInputReportHandler onInputReport);
    void ReaderLoop();
    // Reads every waiting report through hidapi; false when the device failed (gone).
    bool FetchWaitingReports();

    const std::shared_ptr<LinuxHidAccess> m_owner;
    const std::string m_path;
    hid_device_* m_device;
    const HidInputReportHandler m_onInputReport;
    int m_watchFd = -1;
    int m_wakeFd = -1;

    std::mutex m_deviceMutex;  // every hidapi call on m_device
    std::atomic<bool> m_closed{false};
    std::mutex m_closeMutex;
    std::thread m_reader;
};
