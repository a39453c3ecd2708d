#pragma once

#include "shared/security/Server.h"
#include "shared/security/ServiceEndpoint.h"

#include <string>

// The web-service transport: wraps a method's body into the SOAP 1.1 envelope and POSTs it to the
// service through the platform's HTTP client, at the endpoint it was made with.
class MacServer : public Server {
public:
    static constexpr const char* kServicePath = "/tessalyservice/service1.asmx";
    static constexpr size_t kEnvelopeCapacity = 4096;
    static constexpr size_t kResponseCapacity = 8191;

    explicit MacServer(ServiceEndpoint endpoint);

    std::unique_ptr<char[]> MakeServerRequest(const char* method, const char* body, int& length) override;

    // The envelope around a body; empty when it would exceed kEnvelopeCapacity.
    static std::string BuildEnvelope(const std::string& serviceNamespace, const std::string& method,
                                     const std::string& body);
    // A host of letters, digits, '.', '-', ':' and brackets only, so that it cannot change the path
    // or add header fields.
    static bool IsPlainHost(const std::string& host);

private:
    const ServiceEndpoint m_endpoint;
};
