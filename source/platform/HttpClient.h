#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// One HTTP POST over HTTP or HTTPS. The header fields are sent as given and in order; a field with
// an empty value ("Expect", "Accept") stops the client from adding one of its own. HTTPS verifies
// the server's certificate and host name against the system's CA store, or against caFile when set.
struct HttpPost {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{10000};
    std::string caFile;
    // The most body bytes kept; the rest of a longer answer is dropped.
    size_t maxResponseBytes = 8191;
};

struct HttpAnswer {
    long status = 0;
    std::string body;
    // The body was cut at maxResponseBytes.
    bool truncated = false;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    // True when a status line came back (of any code); false on a transport failure or time-out,
    // with the reason in error.
    virtual bool Post(const HttpPost& request, HttpAnswer& answer, std::string& error) = 0;
};
