#pragma once

#include "shared/security/Server.h"

#include <string>

// The web-service transport: wraps a method's body into the SOAP 1.1 envelope and POSTs it to the
// service through the platform's HTTP client. The host (the command line's `url`) and the HTTPS
// choice come from the owner; the namespace and the optional CA file from the settings.
class MacServer : public Server {
public:
    static constexpr const char* kServicePath = "/tessalyservice/service1.asmx";
    static constexpr size_t kEnvelopeCapacity = 4096;
    static constexpr size_t kResponseCapacity = 8191;

    // Uses the address given by SetDefaultAddress.
    MacServer();
    MacServer(const std::string& host, bool https);

    // The address of MacServers made without one (set once by the program entry from its command line).
    static void SetDefaultAddress(const std::string& host, bool https);
    void SetAddress(const std::string& host, bool https);

    std::unique_ptr<char[]> MakeServerRequest(const char* method, const char* body, int& length) override;

    // The envelope around a body; empty when it would exceed kEnvelopeCapacity.
    static std::string BuildEnvelope(const std::string& serviceNamespace, const std::string& method,
                                     const std::string& body);
    // A host of letters, digits, '.', '-', ':' and brackets only, so that it cannot change the path
    // or add header fields.
    static bool IsPlainHost(const std::string& host);

private:
    std::string m_host;
    bool m_https = false;
};
