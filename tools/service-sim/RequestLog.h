#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One HTTP request as the simulator received it: header fields in arrival order.
struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first field of that name (case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
};

// The requests received so far, for tests; filled from the connection threads.
class RequestLog {
public:
    void Add(RecordedRequest request);
    std::vector<RecordedRequest> All() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};
