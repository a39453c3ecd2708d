/*
 * Implements the reference crypto calls directly over OpenSSL's EVP interface. Keys are parsed
 * from DER into owned handles, and each operation builds its own context. Every unexpected OpenSSL
 * failure goes through Require, which names the step on stderr and aborts. OaepDecrypt alone
 * returns false when the block is refused.
 */
#include "OpenSslReference.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace reference {
namespace {

// Aborts rather than throwing, so a broken reference stops the whole test run instead of failing a
// single test.
void Require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "OpenSSL reference failed: %s\n", what);
        std::abort();
    }
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Parses PKCS #1 DER as an RSA key. d2i advances the pointer it is given, so cursor is a copy and
// the vector's data is untouched.
KeyPtr LoadKey(const Bytes& der, bool isPrivate)
{
    const unsigned char* cursor = der.data();
    EVP_PKEY* key = isPrivate ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size()))
                              : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(der.size()));
    Require(key != nullptr, "load key");
    return KeyPtr(key, EVP_PKEY_free);
}

// Looks the hash up by name, so "SHA1" and "SHA256" both resolve; an unknown name aborts.
const EVP_MD* Digest(const std::string& hash)
{
    const EVP_MD* md = EVP_get_digestbyname(hash.c_str());
    Require(md != nullptr, "digest name");
    return md;
}

// The OAEP digest and the MGF1 digest are both set to the same hash. These set calls return a
// positive value on success, hence the > 0 checks.
void SetOaep(EVP_PKEY_CTX* context, const std::string& hash)
{
    Require(EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) > 0, "oaep padding");
    Require(EVP_PKEY_CTX_set_rsa_oaep_md(context, Digest(hash)) > 0, "oaep md");
    Require(EVP_PKEY_CTX_set_rsa_mgf1_md(context, Digest(hash)) > 0, "mgf1 md");
}

// One encryption pass with padding off. The buffer gets one spare block of room and is then cut to
// what update and final wrote, so 32 bytes in give 32 bytes out. A length that is not a multiple
// of 16 makes final fail and abort.
Bytes AesPass(const EVP_CIPHER* cipher, const Bytes& key, const unsigned char* iv, const Bytes& data)
{
    CipherPtr context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Require(EVP_EncryptInit_ex(context.get(), cipher, nullptr, key.data(), iv) == 1, "aes init");
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    Bytes out(data.size() + 16);
    int written = 0;
    int final = 0;
    Require(EVP_EncryptUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) == 1,
            "aes update");
    Require(EVP_EncryptFinal_ex(context.get(), out.data() + written, &final) == 1, "aes final");
    out.resize(static_cast<size_t>(written + final));
    return out;
}

}  // namespace

Bytes RandomBytes(size_t length)
{
    Bytes bytes(length);
    Require(RAND_bytes(bytes.data(), static_cast<int>(length)) == 1, "random");
    return bytes;
}

Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file aborts; an empty file gives empty bytes.
    Require(static_cast<bool>(file), "read file");
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// ECB takes no IV, so nullptr is passed.
Bytes AesEcbEncrypt(const Bytes& key, const Bytes& data) { return AesPass(EVP_aes_256_ecb(), key, nullptr, data); }

Bytes AesCbcEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data)
{
    // Only the IV's data pointer is passed on, so the vector must hold at least 16 bytes.
    return AesPass(EVP_aes_256_cbc(), key, iv.data(), data);
}

Bytes Sha256(const Bytes& data)
{
    // SHA-256 always yields 32 bytes, so the buffer is sized up front and the returned length goes
    // unused.
    Bytes digest(32);
    unsigned int length = 0;
    Require(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1, "sha256");
    return digest;
}

RsaPair GenerateRsa(int bits)
{
    KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
    Require(key != nullptr, "generate");
    RsaPair pair;
    unsigned char* der = nullptr;
    // With der null, i2d allocates a buffer, points der at it and returns its length; it is freed
    // with OPENSSL_free. der is reset to null before the second export, so that call allocates
    // again rather than writing through the freed pointer.
    int length = i2d_PrivateKey(key.get(), &der);
    Require(length > 0, "export private");
    pair.privateDer.assign(der, der + length);
    OPENSSL_free(der);
    der = nullptr;
    length = i2d_PublicKey(key.get(), &der);
    Require(length > 0, "export public");
    pair.publicDer.assign(der, der + length);
    OPENSSL_free(der);
    return pair;
}

Bytes OaepEncrypt(const Bytes& keyDer, bool isPrivate, const std::string& hash, const Bytes& data)
{
    // isPrivate only chooses how the DER is parsed; encryption uses the key's public part either
    // way.
    KeyPtr key = LoadKey(keyDer, isPrivate);
    ContextPtr context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    Require(EVP_PKEY_encrypt_init(context.get()) == 1, "encrypt init");
    SetOaep(context.get(), hash);
    size_t length = 0;
    // The first call, with null output, reports the largest possible size, which is the modulus
    // length. The second call writes the data and may lower length.
    Require(EVP_PKEY_encrypt(context.get(), nullptr, &length, data.data(), data.size()) == 1, "encrypt size");
    Bytes out(length);
    Require(EVP_PKEY_encrypt(context.get(), out.data(), &length, data.data(), data.size()) == 1, "encrypt");
    out.resize(length);
    return out;
}

bool OaepDecrypt(const Bytes& privateDer, const std::string& hash, const Bytes& block, Bytes& plain)
{
    KeyPtr key = LoadKey(privateDer, true);
    ContextPtr context(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    Require(EVP_PKEY_decrypt_init(context.get()) == 1, "decrypt init");
    SetOaep(context.get(), hash);
    size_t length = 0;
    // A refused block, such as one made with another key or a damaged one, returns false instead
    // of aborting. plain may already be resized when the second call fails.
    if (EVP_PKEY_decrypt(context.get(), nullptr, &length, block.data(), block.size()) != 1)
        return false;
    plain.resize(length);
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, block.data(), block.size()) != 1)
        return false;
    plain.resize(length);
    return true;
}

Bytes PssSign(const Bytes& privateDer, const Bytes& data, int saltLength)
{
    KeyPtr key = LoadKey(privateDer, true);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyContext = nullptr;
    // DigestSignInit returns a key context owned by the digest context, so it is not freed here.
    // The PSS padding, salt length and MGF1 digest must be set on it before signing.
    Require(EVP_DigestSignInit(context.get(), &keyContext, EVP_sha256(), nullptr, key.get()) == 1, "sign init");
    Require(EVP_PKEY_CTX_set_rsa_padding(keyContext, RSA_PKCS1_PSS_PADDING) > 0, "pss padding");
    Require(EVP_PKEY_CTX_set_rsa_pss_saltlen(keyContext, saltLength) > 0, "salt length");
    Require(EVP_PKEY_CTX_set_rsa_mgf1_md(keyContext, EVP_sha256()) > 0, "pss mgf1");
    size_t length = 0;
    // The same two-call pattern: size first, then the signature, trimmed to the written length.
    Require(EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) == 1, "sign size");
    Bytes signature(length);
    Require(EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) == 1, "sign");
    signature.resize(length);
    return signature;
}

}  // namespace reference
