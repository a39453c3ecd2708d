#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct evp_pkey_st;

// The service's half of the shared RSA pair: it decrypts what the bridge encrypted with the public
// key and encrypts for the bridge's private key (OAEP, SHA-1, empty label), over OpenSSL.
class ServiceKeys {
public:
    using Bytes = std::vector<uint8_t>;

    // Loads DER PKCS #1 key files; throws std::runtime_error when they cannot be used.
    ServiceKeys(const std::string& privateKeyFile, const std::string& publicKeyFile);
    ~ServiceKeys();

    std::optional<Bytes> Decrypt(const Bytes& block) const;
    Bytes EncryptForBridge(const Bytes& plain) const;

    static Bytes Sha256(const Bytes& data);
    static Bytes Random(size_t length);

private:
    struct KeyDeleter {
        void operator()(evp_pkey_st* key) const;
    };
    std::unique_ptr<evp_pkey_st, KeyDeleter> m_private;
    std::unique_ptr<evp_pkey_st, KeyDeleter> m_public;
};
