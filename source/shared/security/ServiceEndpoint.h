#pragma once

#include <string>

class Settings;

// Where and how the bridge reaches the web service: the host of the command line, whether HTTPS is
// used, and from the settings the service namespace, the CA file for HTTPS and the host name text
// the hello hashes. Built once by the program's composition and copied into each service client.
struct ServiceEndpoint {
    std::string host;
    bool https = false;
    std::string serviceNamespace;
    std::string caFile;
    std::string hostText;

    // The host and scheme given, the rest read from the (validated) settings.
    static ServiceEndpoint FromSettings(const Settings& settings, const std::string& host, bool https);
};
