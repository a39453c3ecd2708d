#pragma once

#include "platform/HttpClient.h"

// HttpClient over libcurl: one easy handle per call, so calls from several threads do not meet.
class CurlHttpClient : public HttpClient {
public:
    CurlHttpClient();
    bool Post(const HttpPost& request, HttpAnswer& answer, std::string& error) override;
};
