#pragma once

#include "shared/common/Settings.h"

#include <string>

// The security settings: the RSA key pair shared with the web service, the service's host name
// text (hashed by the hello), its namespace URI and an optional CA file for HTTPS.
namespace securitysettings {
constexpr const char* kPrivateKeyFile = "security.rsa_private_key_file";
constexpr const char* kPublicKeyFile = "security.rsa_public_key_file";
constexpr const char* kHostText = "service.host_text";
constexpr const char* kNamespace = "service.namespace";
constexpr const char* kCaFile = "service.ca_file";

// Checks of the settings table: an empty text when the value is acceptable, else what is wrong.
std::string CheckPrivateKeyFile(const Settings& settings, const std::string& value);
std::string CheckPublicKeyFile(const Settings& settings, const std::string& value);
std::string CheckHostText(const Settings& settings, const std::string& value);
std::string CheckNamespace(const Settings& settings, const std::string& value);
// The namespace check alone: it is written into an XML attribute and a quoted header field.
std::string CheckNamespaceText(const std::string& value);
std::string CheckCaFile(const Settings& settings, const std::string& value);
}  // namespace securitysettings

// Installs the configured RSA key pair into the crypto toolkit (before any Crypto is made). Called
// by the program entry after the settings were validated.
bool LoadSecuritySettings(const Settings& settings, std::string& error);
