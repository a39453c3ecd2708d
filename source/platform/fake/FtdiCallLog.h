#pragma once

#include "platform/fake/FtdiCall.h"

#include <mutex>
#include <vector>

// The thread-safe, ordered list of calls made on a fake FTDI library and its handles.
class FtdiCallLog {
public:
    void Add(FtdiCall call);
    std::vector<FtdiCall> All() const;
    std::vector<FtdiCall> OfKind(FtdiCall::Kind kind) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<FtdiCall> m_calls;
};
