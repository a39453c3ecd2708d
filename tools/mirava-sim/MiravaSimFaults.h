#pragma once

#include "CutterFaults.h"
#include "TransferFaults.h"

#include <atomic>
#include <mutex>
#include <string>

// Faults and answers a test switches on a simulated print-and-cut machine while the bridge runs:
// those every cutter has (silence, zero blocks), those of its HID get transfers, and its own.
class MiravaSimFaults : public CutterFaults, public TransferFaults {
public:
    // The next `count` status requests and cut commands are answered "busy" (status 3).
    void SetBusy(int count) { m_busy = count; }
    bool TakeBusy() { return TakeOne(m_busy); }
    // The next `count` cut commands are answered "busy" and not carried out; status requests are
    // not affected, so a cut the bridge sent to a machine it saw ready meets a busy one.
    void SetBusyCuts(int count) { m_busyCuts = count; }
    bool TakeBusyCut() { return TakeOne(m_busyCuts); }
    // Status requests and cut commands are answered "error" (status 2) while on.
    void SetErrorStatus(bool on) { m_error = on; }
    bool ErrorStatus() const { return m_error; }
    // The machine is in another mode: it answers zero bytes until the parser's mode switch.
    void SetOtherMode(bool on) { m_otherMode = on; }
    bool OtherMode() const { return m_otherMode; }

    // The whole answer to the control dialogue's "*status" ("#idle": free).
    void SetStatusText(const std::string& text);
    std::string StatusText() const;
    void SetVersion(const std::string& version);
    std::string Version() const;
    void SetSerial(const std::string& serial);
    std::string Serial() const;

private:
    std::atomic<int> m_busy{0};
    std::atomic<int> m_busyCuts{0};
    std::atomic<bool> m_error{false};
    std::atomic<bool> m_otherMode{false};
    mutable std::mutex m_mutex;  // guards the texts
    std::string m_statusText = "#idle";
    std::string m_version = "3.2.1";
    std::string m_serial = "MIR00001";
};
