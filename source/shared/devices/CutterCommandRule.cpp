/*
 * Gives how the base cutter answers one packet: For starts from the struct's defaults and
 * overrides only the fields that a listed command byte needs.
 */
#include "shared/devices/CutterCommandRule.h"

CutterCommandRule CutterCommandRule::For(unsigned char command, bool secure)
{
    using std::chrono::milliseconds;
    CutterCommandRule rule;
    // On a secure link every fixed-length reply becomes kSecureReply, so 0x11 expects 9 bytes
    // plain and 17 secure; a prefixed reply stays prefixed either way.
    const auto fixed = [secure](int plainLength) { return secure ? kSecureReply : plainLength; };
    switch (command) {
    case 0x11:
        rule.replyLength = fixed(9);
        break;
    case 0x12:
        rule.replyLength = fixed(7);
        rule.readTimeout = milliseconds(500);
        break;
    case 0x14:
    case 0x82:
    case 0x88:
    case 0xD1:
    case 0xD2:
        rule.replyLength = fixed(5);
        break;
    case 0x18:
        rule.replyLength = kPrefixedReply;
        break;
    case 0x21:
    case 0x22:
        rule.writeOnly = true;
        break;
    case 0x40:
        rule.replyLength = fixed(5);
        rule.readTimeout = milliseconds(30000);
        break;
    case 0x84:
        rule.replyLength = fixed(5);
        rule.readTimeout = milliseconds(10000);
        break;
    case 0xC5:
        rule.writeOnly = true;
        rule.neverEncrypted = true;
        break;
    // Unlisted commands keep the defaults: a 256-byte reply within 5000 ms.
    default:
        break;
    }
    return rule;
}
