/*
 * Drops spaces and colons, then turns each pair of the remaining digits into a byte. Nothing is
 * appended to out until every character has been accepted. A separator may even fall inside a
 * pair, so "0 1" gives 0x01, while "1 23" leaves three digits and is refused.
 */
#include "HexText.h"

#include <cctype>

bool ParseHexText(const std::string& text, std::vector<uint8_t>& out)
{
    std::string digits;
    for (const char c : text) {
        if (c == ' ' || c == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    if (digits.size() % 2 != 0)
        return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
}
