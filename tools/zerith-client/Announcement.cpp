/*
 * Turns a bridge control body into an Announcement and formats one as a readable line. Parse
 * requires the 0xFF marker, takes the machine index from byte 2 and picks the kind by the letter
 * in byte 1. It then checks the length that kind needs with FitsBody, which for a padded body also
 * accepts zeros up to the next 16-byte block. Describe prints only the fields that kind fills.
 */
#include "Announcement.h"

#include "ClientFraming.h"

#include <cctype>

std::optional<Announcement> Announcement::Parse(const uint8_t* body, size_t length, bool padded)
{
    // Every kind needs at least the marker, the kind letter and the machine index.
    if (length < 3 || body[0] != 0xFF)
        return std::nullopt;
    Announcement a;
    a.deviceIndex = body[2];
    switch (body[1]) {
    case 'U':
        // 'U' is exactly marker, letter, index, type and hardware, 5 bytes; padded, the body is 16
        // bytes with bytes 5-15 zero.
        if (!clientframing::FitsBody(body, length, 5, 0, padded))
            return std::nullopt;
        a.kind = Kind::UsbConnect;
        a.type = body[3];
        a.hardwareVersion = body[4];
        return a;
    case 'X':
        if (!clientframing::FitsBody(body, length, 3, 0, padded))
            return std::nullopt;
        a.kind = Kind::Removed;
        return a;
    case 'D':
        // Only the 6 bytes both 'D' forms share are checked here; the exact length is checked
        // below, once the type has chosen the form.
        if (length < 6)
            return std::nullopt;
        a.kind = Kind::Added;
        a.type = body[3];
        a.status = body[4];
        a.hardwareVersion = body[5];
        if (a.type == kPrintAndCutType) {
            if (padded) {
                // The version text holds no zero byte, so the padding is what follows its last letter.
                size_t end = length;
                // Trims trailing zeros but never into the fixed fields. Example: a 16-byte body
                // with "1.2" at bytes 6-8 ends at 9.
                while (end > 6 && body[end - 1] == 0)
                    --end;
                // The trimmed length must round up to exactly the received length: 9 rounds to 16,
                // so a 16-byte body passes but a 32-byte one with the same text is refused.
                if (!clientframing::FitsBody(body, length, end, 0, true))
                    return std::nullopt;
                length = end;
            }
            // Text form: the version text runs to the end of the body, at most 127 characters.
            if (length - 6 > 127)
                return std::nullopt;
            for (size_t i = 6; i < length; ++i) {
                // One unprintable byte rejects the whole announcement rather than shortening the
                // text.
                if (!std::isprint(body[i]))
                    return std::nullopt;
                a.versionText.push_back(static_cast<char>(body[i]));
            }
            return a;
        }
        // The fixed form is exactly 8 bytes: the 6 shared ones plus major and minor.
        if (!clientframing::FitsBody(body, length, 8, 0, padded))
            return std::nullopt;
        a.major = body[6];
        a.minor = body[7];
        return a;
    default:
        return std::nullopt;
    }
}

std::string Announcement::Describe() const
{
    const std::string index = "device " + std::to_string(deviceIndex);
    switch (kind) {
    case Kind::UsbConnect:
        return index + ": USB connect, type " + std::to_string(type) + ", hardware " + std::to_string(hardwareVersion);
    case Kind::Removed: return index + ": removed";
    case Kind::Added: break;
    }
    // A print-and-cut machine always shows its text, even when empty; other types show the text if
    // any, else "major.minor".
    std::string version = versionText.empty() && type != kPrintAndCutType
                              ? std::to_string(major) + "." + std::to_string(minor)
                              : versionText;
    std::string text = index + ": added, type " + std::to_string(type) + ", status " + std::to_string(status) +
                       ", hardware " + std::to_string(hardwareVersion) + ", version " + version;
    if (type == kSerialCutterType)
        text += " (serial cutter)";
    return text;
}
