/*
 * Wraps the service's RSA key pair for OAEP with SHA-1 as both digest and MGF1 hash. Decrypt uses
 * the private key on blocks from the bridge, EncryptForBridge uses the public key, and Sha256 and
 * Random supply digests and fresh bytes for the SOAP methods. Both keys are read from DER files
 * once, at construction. Each call builds its own OpenSSL context, so concurrent calls share only
 * the keys.
 */
#include "ServiceKeys.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // An unreadable file throws. An empty one yields no bytes, and the parse below then fails.
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

using ContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

bool SetOaepSha1(EVP_PKEY_CTX* context)
{
    // Both hashes must match the bridge's settings, or decryption fails on one side. The OAEP
    // label stays at its default, which is empty.
    return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha1()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha1()) > 0;
}

}  // namespace

void ServiceKeys::KeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

ServiceKeys::ServiceKeys(const std::string& privateKeyFile, const std::string& publicKeyFile)
{
    const Bytes privateDer = ReadAll(privateKeyFile);
    const Bytes publicDer = ReadAll(publicKeyFile);
    // d2i advances the cursor past what it parsed, so each key is parsed from a fresh cursor.
    const unsigned char* cursor = privateDer.data();
    m_private.reset(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(privateDer.size())));
    cursor = publicDer.data();
    m_public.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(publicDer.size())));
    // A file that is not an RSA key in DER form leaves its pointer null, which is reported here
    // instead of failing later.
    if (!m_private || !m_public)
        throw std::runtime_error("the service key files are not DER RSA keys");
}

ServiceKeys::~ServiceKeys() = default;

std::optional<ServiceKeys::Bytes> ServiceKeys::Decrypt(const Bytes& block) const
{
    ContextPtr context(EVP_PKEY_CTX_new(m_private.get(), nullptr), EVP_PKEY_CTX_free);
    size_t length = 0;
    // The first decrypt call, with a null output, returns only an upper bound for the size. Any
    // failure at any step, such as a wrong key, bad padding or a wrong block length, gives
    // nullopt.
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 || !SetOaepSha1(context.get()) ||
        EVP_PKEY_decrypt(context.get(), nullptr, &length, block.data(), block.size()) != 1)
        return std::nullopt;
    Bytes plain(length);
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &length, block.data(), block.size()) != 1)
        return std::nullopt;
    // The real plaintext is shorter than the bound, so the buffer is trimmed to the length
    // actually written.
    plain.resize(length);
    return plain;
}

ServiceKeys::Bytes ServiceKeys::EncryptForBridge(const Bytes& plain) const
{
    ContextPtr context(EVP_PKEY_CTX_new(m_public.get(), nullptr), EVP_PKEY_CTX_free);
    size_t length = 0;
    // Unlike Decrypt, this throws. SoapMethods turns the exception into a SOAP fault. One cause is
    // plaintext longer than the OAEP limit of key size minus 42 bytes.
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 || !SetOaepSha1(context.get()) ||
        EVP_PKEY_encrypt(context.get(), nullptr, &length, plain.data(), plain.size()) != 1)
        throw std::runtime_error("cannot encrypt for the bridge");
    Bytes block(length);
    if (EVP_PKEY_encrypt(context.get(), block.data(), &length, plain.data(), plain.size()) != 1)
        throw std::runtime_error("cannot encrypt for the bridge");
    block.resize(length);
    return block;
}

ServiceKeys::Bytes ServiceKeys::Sha256(const Bytes& data)
{
    Bytes digest(32);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

ServiceKeys::Bytes ServiceKeys::Random(size_t length)
{
    Bytes bytes(length);
    // The length is cast to int for RAND_bytes. A failure throws rather than returning predictable
    // bytes.
    if (RAND_bytes(bytes.data(), static_cast<int>(length)) != 1)
        throw std::runtime_error("no random bytes");
    return bytes;
}
