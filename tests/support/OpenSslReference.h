#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An independent implementation of the algorithms the bridge's crypto toolkit uses, over OpenSSL,
// for known-answer tests. Every function aborts the test process on an OpenSSL failure that is not
// the point of the call.
namespace reference {
using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(size_t length);
Bytes ReadFileBytes(const std::string& path);

// Raw AES-256 without padding; the data length is a multiple of 16.
Bytes AesEcbEncrypt(const Bytes& key, const Bytes& data);
Bytes AesCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data);
Bytes Sha256(const Bytes& data);

// RSA keys as DER PKCS #1 (RSAPrivateKey / RSAPublicKey).
struct RsaPair {
    Bytes privateDer;
    Bytes publicDer;
};
RsaPair GenerateRsa(int bits);

// OAEP with an empty label; hash names "SHA1" or "SHA256", used for OAEP and MGF1. Decryption
// returns false when OpenSSL refuses the block.
Bytes OaepEncrypt(const Bytes& publicOrPrivateDer, bool isPrivate, const std::string& hash, const Bytes& data);
bool OaepDecrypt(const Bytes& privateDer, const std::string& hash, const Bytes& block, Bytes& plain);

// RSASSA-PSS over SHA-256 with the given salt length.
Bytes PssSign(const Bytes& privateDer, const Bytes& data, int saltLength);
}  // namespace reference
