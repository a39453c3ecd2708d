#pragma once

#include "platform/FtdiLibrary.h"
#include "platform/fake/FakeFtdiDevice.h"
#include "platform/fake/FtdiCallLog.h"

#include <memory>
#include <mutex>
#include <set>
#include <vector>

// The FTDI library of tests and simulators: converters are attached by the test, each with a
// machine peer; every open and configuration call is recorded; opens can be made to fail.
class FakeFtdiLibrary : public FtdiLibrary {
public:
    FakeFtdiLibrary();

    // Adds a converter at the end of the list; the returned device is the machine's side of it.
    // Converters unplugged before are let go then, with the machines behind them.
    std::shared_ptr<FakeFtdiDevice> Attach(const std::string& serialNumber, const std::string& description,
                                           std::shared_ptr<FtdiMachinePeer> peer);
    // Unplugs the converter with this serial number, if attached.
    void Unplug(const std::string& serialNumber);
    // The next `count` opens fail whatever the device.
    void FailNextOpens(int count);
    // Every later configuration call of this kind fails (it is still recorded).
    void FailConfiguration(FtdiCall::Kind kind);

    std::vector<FtdiCall> Calls() const { return m_log->All(); }
    std::vector<FtdiCall> CallsOf(FtdiCall::Kind kind) const { return m_log->OfKind(kind); }
    int64_t WriteCalls() const { return m_log->WriteCalls(); }
    void ClearCalls() { m_log->Clear(); }
    // Off where nobody reads the calls (the bridge's simulation mode): the list would grow with
    // every open for as long as the bridge runs.
    void RecordCalls(bool on) { m_log->SetRecording(on); }

    int CountDevices() override;
    std::optional<FtdiDeviceInfo> DeviceAt(int index) override;
    std::unique_ptr<FtdiHandle> OpenBySerial(const std::string& serialNumber) override;

private:
    std::vector<std::shared_ptr<FakeFtdiDevice>> PluggedDevices() const;

    const std::shared_ptr<FtdiCallLog> m_log;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeFtdiDevice>> m_devices;
    int m_failingOpens = 0;

    // Shared with the handles, which may outlive the library.
    struct FailingKinds {
        std::mutex mutex;
        std::set<FtdiCall::Kind> kinds;
    };
    const std::shared_ptr<FailingKinds> m_failingConfiguration;
};
