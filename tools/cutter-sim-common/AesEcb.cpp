#include "AesEcb.h"

#include <openssl/evp.h>

#include <memory>

namespace {

// One context per direction and thread, set up again only when the key changes: a simulated
// machine seals and opens a block or two per cut command, and setting a context up for each would
// make the simulator dominate what the bridge's benchmarks measure.
class CachedContext {
public:
    CachedContext() : m_context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {}

    EVP_CIPHER_CTX* For(const AesEcb::Key& key, bool encrypt)
    {
        if (!m_context)
            return nullptr;
        if (!m_ready || key != m_key) {
            m_ready = EVP_CipherInit_ex(m_context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt) == 1 &&
                      EVP_CIPHER_CTX_set_padding(m_context.get(), 0) == 1;
            m_key = key;
        }
        return m_ready ? m_context.get() : nullptr;
    }

private:
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> m_context;
    AesEcb::Key m_key{};
    bool m_ready = false;
};

std::optional<std::vector<uint8_t>> Run(const AesEcb::Key& key, const std::vector<uint8_t>& data, bool encrypt)
{
    if (data.empty() || data.size() % 16 != 0)
        return std::nullopt;
    thread_local CachedContext encryptor;
    thread_local CachedContext decryptor;
    EVP_CIPHER_CTX* context = encrypt ? encryptor.For(key, true) : decryptor.For(key, false);
    if (context == nullptr)
        return std::nullopt;
    std::vector<uint8_t> out(data.size());
    int written = 0;
    // ECB without padding keeps no state between calls: each update stands alone.
    if (EVP_CipherUpdate(context, out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
        static_cast<size_t>(written) != data.size())
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> AesEcb::Encrypt(const Key& key, const std::vector<uint8_t>& data)
{
    return Run(key, data, true);
}

std::optional<std::vector<uint8_t>> AesEcb::Decrypt(const Key& key, const std::vector<uint8_t>& data)
{
    return Run(key, data, false);
}
