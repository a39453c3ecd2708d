#pragma once

#include "HttpServer.h"
#include "RequestLog.h"
#include "ServiceFaults.h"
#include "ServiceKeys.h"
#include "SoapMethods.h"
#include "TestCertificate.h"

#include <memory>
#include <string>

class Settings;

// The simulated web service on loopback: HTTP or HTTPS (with a certificate made at start), the
// seven SOAP methods on the service path, a log of the requests and switchable faults.
class ServiceSimulator {
public:
    static constexpr const char* kServicePath = "/tessalyservice/service1.asmx";

    struct Options {
        bool https = false;
        unsigned short port = 0;
        std::string privateKeyFile;
        std::string publicKeyFile;
        std::string hostText;
        std::string serviceNamespace;
        int bridgeNumber = 12;

        // The key files, host text and namespace of the bridge's settings.
        static Options FromSettings(const Settings& settings, bool https);
    };

    explicit ServiceSimulator(const Options& options);
    ~ServiceSimulator();

    unsigned short Port() const { return m_port; }
    // "127.0.0.1:port", what the bridge is given as the service host.
    std::string Host() const;
    // The PEM certificate to trust for HTTPS; empty for HTTP.
    std::string CaFile() const;

    ServiceFaults& Faults() { return m_faults; }
    RequestLog& Requests() { return m_log; }
    SoapMethods& Methods() { return m_methods; }

private:
    HttpReply Handle(const RecordedRequest& request);

    std::unique_ptr<TestCertificate> m_certificate;
    ServiceKeys m_keys;
    ServiceFaults m_faults;
    RequestLog m_log;
    SoapMethods m_methods;
    HttpServer m_server;
    unsigned short m_port = 0;
};
