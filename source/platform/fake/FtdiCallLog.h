#pragma once

#include "platform/fake/FtdiCall.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

// The thread-safe, ordered list of calls made on a fake FTDI library and its handles.
class FtdiCallLog {
public:
    void Add(FtdiCall call);
    std::vector<FtdiCall> All() const;
    std::vector<FtdiCall> OfKind(FtdiCall::Kind kind) const;
    void Clear();
    // Off: calls are no longer kept (writes are still counted), for a fake library that runs for
    // long with nobody reading its calls.
    void SetRecording(bool on) { m_recording = on; }

    // Host write calls are only counted (a cut job makes thousands): tests check byte-wise pacing.
    void CountWrite() { ++m_writeCalls; }
    int64_t WriteCalls() const { return m_writeCalls; }

private:
    mutable std::mutex m_mutex;
    std::vector<FtdiCall> m_calls;
    std::atomic<int64_t> m_writeCalls{0};
    std::atomic<bool> m_recording{true};
};
