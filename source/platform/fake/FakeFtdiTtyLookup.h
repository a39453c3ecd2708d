#pragma once

#include "platform/FtdiTtyLookup.h"

#include <atomic>
#include <mutex>

// A tty lookup whose answer the test sets: while "the kernel driver holds the converter" it names a
// device file that can be opened (by default /dev/null), otherwise none.
class FakeFtdiTtyLookup : public FtdiTtyLookup {
public:
    void SetKernelDriverHolds(bool holds, std::string path = "/dev/null");
    int Lookups() const { return m_lookups; }

    std::optional<std::string> FindTty(uint16_t productId) override;

private:
    std::mutex m_mutex;
    std::optional<std::string> m_path;
    std::atomic<int> m_lookups{0};
};
