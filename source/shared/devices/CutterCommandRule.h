#pragma once

#include <chrono>

// How a cutter of the serial cutters' packet protocol answers one machine packet, by its command
// byte: the reply to wait for, how long to wait, and whether the packet is only written. This is
// the base cutter's table; a later cutter adds its own commands in front of it. On a secure link
// every encrypted reply of a fixed length is one sealed block (17 bytes on the wire).
struct CutterCommandRule {
    static constexpr int kPrefixedReply = -1;  // the reply's own count byte gives its length
    static constexpr int kDefaultReply = 256;
    static constexpr int kSecureReply = 17;

    int replyLength = kDefaultReply;
    std::chrono::milliseconds readTimeout{5000};
    bool writeOnly = false;
    bool neverEncrypted = false;

    static CutterCommandRule For(unsigned char command, bool secure);
};
