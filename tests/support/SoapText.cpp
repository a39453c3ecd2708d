/*
 * Small text helpers for reading what the bridge sent to the web service.
 */
#include "SoapText.h"

namespace soaptext {

std::vector<uint8_t> FromHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    // Reads two hex digits at a time and drops an odd trailing digit: "abc" gives one byte, 0xab.
    // std::stoi throws when a pair starts with a non-hex character.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string Element(const std::string& body, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const auto begin = body.find(open);
    if (begin == std::string::npos)
        return {};
    // Only the first opening tag and the first closing tag after it count; an opening tag that
    // carries attributes is not found.
    const auto end = body.find("</" + name + ">", begin);
    if (end == std::string::npos)
        return {};
    return body.substr(begin + open.size(), end - begin - open.size());
}

}  // namespace soaptext
