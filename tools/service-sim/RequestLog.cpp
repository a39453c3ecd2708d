/*
 * Keeps received requests in a mutex-guarded list: connection threads Add, and tests read a copy
 * through All or empty it with Clear.
 */
#include "RequestLog.h"

#include <strings.h>

std::string RecordedRequest::Header(const std::string& name) const
{
    // Linear scan in arrival order where the first match wins. strcasecmp makes "soapaction" match
    // "SOAPAction".
    for (const auto& [field, value] : headers)
        if (strcasecmp(field.c_str(), name.c_str()) == 0)
            return value;
    return {};
}

void RequestLog::Add(RecordedRequest request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestLog::All() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void RequestLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}
