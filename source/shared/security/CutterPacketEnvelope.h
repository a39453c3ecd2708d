#pragma once

#include <optional>
#include <vector>

class Crypto;

// The secure link's form of one machine packet: the packet padded with zeros to whole 16-byte
// blocks (at least one byte is added), its last byte the 8-bit sum of all bytes before it,
// encrypted with the link's AES-256-ECB key and sent behind one byte holding the ciphertext length.
class CutterPacketEnvelope {
public:
    // Packets this long or longer would not fit the length byte once sealed.
    static constexpr int kLongestPacket = 239;
    // The longest sealed frame: the length byte and 15 blocks.
    static constexpr int kLongestFrame = 1 + (kLongestPacket / 16 + 1) * 16;

    // The padded plain block with its checksum byte; nullopt for an empty or too long packet.
    static std::optional<std::vector<unsigned char>> Pad(const unsigned char* packet, int length);
    // The wire frame; nullopt when the packet cannot be padded or encryption fails.
    static std::optional<std::vector<unsigned char>> Seal(Crypto& crypto, const unsigned char* packet, int length);
    // Seals into `frame` (kLongestFrame bytes) without an allocation: the frame's length, or 0
    // when the packet cannot be padded or encryption fails.
    static int SealInto(Crypto& crypto, const unsigned char* packet, int length, unsigned char* frame);
    // Opens a reply frame into `packet` (capacity bytes) without an allocation: the packet's
    // length (its count byte and that many bytes), or 0 when the frame does not fit, does not
    // decrypt or its count does not fit.
    static int OpenInto(Crypto& crypto, const unsigned char* frame, int length, unsigned char* packet, int capacity);
    // The whole decrypted block of a reply frame (length byte and ciphertext); nullopt when the
    // ciphertext does not decrypt.
    static std::optional<std::vector<unsigned char>> Decrypt(Crypto& crypto, const unsigned char* frame, int length);
    // The packet inside a reply frame (length byte and ciphertext): its count byte L and L bytes.
    // nullopt when the ciphertext does not decrypt or its count does not fit.
    static std::optional<std::vector<unsigned char>> Open(Crypto& crypto, const unsigned char* frame, int length);
};
