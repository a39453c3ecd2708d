#pragma once

#include "platform/KernelDriverControl.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Records the helper requests in order ("install", "unload", "load") and answers with the results
// the test chose (all true at first).
class FakeKernelDriverControl : public KernelDriverControl {
public:
    bool InstallTool() override;
    bool UnloadDriver() override;
    bool LoadDriver() override;

    void SetInstallResult(bool result) { m_installResult = result; }
    void SetUnloadResult(bool result) { m_unloadResult = result; }
    std::vector<std::string> Requests() const;

private:
    bool Record(const char* request, bool result);

    std::atomic<bool> m_installResult{true};
    std::atomic<bool> m_unloadResult{true};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};
