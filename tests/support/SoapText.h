#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reading what the bridge sent to the web service: hex text and SOAP element contents.
namespace soaptext {
std::vector<uint8_t> FromHex(const std::string& text);
// The text between <name> and </name>; empty when the element is missing.
std::string Element(const std::string& body, const std::string& name);
}  // namespace soaptext
