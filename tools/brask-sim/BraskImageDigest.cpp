/*
 * Hashes a whole image with OpenSSL's SHA-256 and writes each digest byte as two lowercase hex
 * digits, 64 characters in all.
 */
#include "BraskImageDigest.h"

#include <openssl/evp.h>

std::string BraskImageDigest::Sha256Hex(const std::vector<uint8_t>& image)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(image.data(), image.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high nibble comes first, so byte 0xA7 becomes "a7".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}
