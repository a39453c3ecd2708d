/*
 * Converts bytes to and from lower-case hex text, two digits per byte, high nibble first. Empty
 * input gives empty output both ways.
 */
#include "ServiceHex.h"

namespace {

const char kDigits[] = "0123456789abcdef";

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Upper-case digits yield -1, so Decode rejects "AB" but accepts "ab".
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string ServiceHex::Encode(const Bytes& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        // Example: 0xA7 becomes 'a' from A7 >> 4 and '7' from A7 & 0x0F.
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

std::optional<ServiceHex::Bytes> ServiceHex::Decode(const std::string& text)
{
    // An odd length is rejected up front, which keeps text[i + 1] in range.
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = DigitValue(text[i]);
        const int low = DigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}
