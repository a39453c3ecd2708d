#pragma once

#include "shared/common/CommonTypes.h"
#include "shared/common/Sharable.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The one class through which the bridge encrypts, decrypts and hashes: AES-256 in ECB (serial
// cutters), CBC (client link) and CTR (packet-protocol machines), RSA-1024 with OAEP, SHA-1/256.
// One instance holds the keys of one conversation partner.
//
// Buffer convention: every operation that produces bytes returns a newly allocated buffer owned by
// the caller (empty on failure); `length` holds the input length on entry and the output length on
// return.
class Crypto : public Sharable<Crypto> {
public:
    Crypto();
    ~Crypto();
    Crypto(const Crypto&) = delete;
    Crypto& operator=(const Crypto&) = delete;

    // The configured key pair shared with the web service (DER PKCS #1: private 607 bytes, public
    // 140 bytes), installed once at start from the settings before any Crypto is made.
    static bool SetKeyPair(const std::vector<uint8_t>& privateKeyDer, const std::vector<uint8_t>& publicKeyDer,
                           std::string& error);

    // The IV of every CBC operation of every instance; all zero at start.
    static void SetIV(const unsigned char iv[16]);
    static std::array<unsigned char, 16> GetIV();

    void CreateCBCKey();
    void CreateECBKey(const unsigned char* key);
    void CreateHMACKey(const unsigned char* key, int length);
    int CreateCTRKey(const unsigned char* encryptKey, const unsigned char* encryptIV, const unsigned char* decryptKey,
                     const unsigned char* decryptIV);
    int CreateOurPrivateKey(const unsigned char* der, int length);
    int CreateTheirPublicKey(const unsigned char* der, int length);
    ByteBuffer ExportCBCSessionKey();

    ByteBuffer EncryptDataWithECBKey(const unsigned char* data, int& length);
    ByteBuffer DecryptDataWithECBKey(const unsigned char* data, int& length);
    // Whole 16-byte blocks from `in` to `out` (which may be `in`) under the ECB key, without an
    // allocation; false without a key or for a length that is not whole blocks.
    bool EncryptBlocksWithECBKey(const unsigned char* in, unsigned char* out, int length);
    bool DecryptBlocksWithECBKey(const unsigned char* in, unsigned char* out, int length);
    ByteBuffer EncryptDataWithCBCKey(const unsigned char* data, int& length);
    ByteBuffer DecryptDataWithCBCKey(const unsigned char* data, int& length);
    ByteBuffer EncryptDataWithHMACKey(const unsigned char* data, int& length);
    ByteBuffer EncryptDataWithCTRKey(const unsigned char* data, int& length);
    ByteBuffer DecryptDataWithCTRKey(const unsigned char* data, int& length);
    ByteBuffer EncryptDataWithPublicKey(const unsigned char* data, int& length);
    ByteBuffer EncryptDataWithPrivateKey(const unsigned char* data, int& length);
    ByteBuffer DecryptDataWithPrivateKey(const unsigned char* data, int& length);
    ByteBuffer DecryptDataWithPublicKey(const unsigned char* data, int& length);
    ByteBuffer EncryptDataWithTheirPublicKey(const unsigned char* data, int& length);
    ByteBuffer DecryptDataWithOurPrivateKey(const unsigned char* data, int& length);

    ByteBuffer CreateHash(const unsigned char* data, int length);
    bool VerifySignature(const unsigned char* data, int length, const unsigned char* signature, int signatureLength,
                         const unsigned char* publicKeyDer, int keyLength);
    void CreateSignature(const unsigned char* data, int length, unsigned char** signature, int* signatureLength);
    int GeneratePublicKeySignature(unsigned char* data);
    // Lower-case hex, two digits a byte, NUL-terminated; empty for null data.
    static std::unique_ptr<char[]> ConvertToAsciiHex(const unsigned char* data, int length);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
