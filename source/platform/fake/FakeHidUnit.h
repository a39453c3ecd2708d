#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/UsbDeviceInfo.h"

class FakeHidPeer;

// A simulated HID unit on the fake bus. The bridge opens it through HidAccess; its peer sees the
// output reports and sends input reports, which reach the open connection's handler in order.
class FakeHidUnit {
public:
    FakeHidUnit(UsbDeviceInfo info, std::shared_ptr<FakeHidPeer> peer);

    const UsbDeviceInfo& Info() const { return m_info; }
    bool Attached() const;
    bool IsOpen() const;
    // Reports the unit holds for the host before it must wait (a device's endpoint buffer).
    static constexpr size_t kEndpointDepth = 16;

    // Queued for the open connection; dropped when none is open, as a real device's would be.
    void SendInputReport(std::vector<unsigned char> report);
    // As a device's endpoint does, waits while kEndpointDepth reports wait for the host to read
    // them, so that a peer sending as fast as it can never outruns the connection's reader. False
    // when the connection closed or the unit left, then the report is dropped.
    bool SendInputReportWhenRoom(std::vector<unsigned char> report);
    // Every output report written so far (report id first), for tests without a peer.
    std::vector<std::vector<unsigned char>> OutputReports() const;

    // The connection's side.
    bool TryOpen();
    void CloseConnection();
    void Detach();
    bool WriteOutputReport(const std::vector<unsigned char>& report);
    std::vector<unsigned char> RequestInputReport(unsigned char reportId);
    // Waits for the next input report; false when the connection closed or the unit left.
    bool NextInputReport(std::vector<unsigned char>& report);

private:
    const UsbDeviceInfo m_info;
    const std::shared_ptr<FakeHidPeer> m_peer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_attached = true;
    bool m_open = false;
    std::deque<std::vector<unsigned char>> m_inputReports;
    std::vector<std::vector<unsigned char>> m_outputReports;
};
