/*
 * Each request is appended to the list under the mutex and answered with its configured result.
 * Loading always succeeds, while install and unload return whatever the test last set.
 */
#include "platform/fake/FakeKernelDriverControl.h"

bool FakeKernelDriverControl::InstallTool()
{
    return Record("install", m_installResult);
}

bool FakeKernelDriverControl::UnloadDriver()
{
    return Record("unload", m_unloadResult);
}

bool FakeKernelDriverControl::LoadDriver()
{
    return Record("load", true);
}

std::vector<std::string> FakeKernelDriverControl::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool FakeKernelDriverControl::Record(const char* request, bool result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.emplace_back(request);
    return result;
}
