/*
 * Starts from the base cutter rule for the command. It then overrides the reply length and
 * time-out of the status and job commands, and turns any remaining default-length read into a
 * count-prefixed one.
 */
#include "shared/families/brask/BraskCommandRule.h"

CutterCommandRule BraskCommandRule::For(unsigned char command, bool secure)
{
    using std::chrono::milliseconds;
    CutterCommandRule rule = CutterCommandRule::For(command, secure);
    // Secure replies take the secure length; plain status replies are five bytes.
    const int statusReply = secure ? CutterCommandRule::kSecureReply : 5;
    switch (command) {
    case 0x60:
        rule.replyLength = statusReply;
        rule.readTimeout = milliseconds(5000);
        break;
    case 0x66:
    case 0x67:
    case 0x68:
    case 0x84:
        rule.replyLength = statusReply;
        rule.readTimeout = milliseconds(10000);
        break;
    default:
        if (rule.replyLength == CutterCommandRule::kDefaultReply)
            rule.replyLength = CutterCommandRule::kPrefixedReply;
        break;
    }
    return rule;
}
