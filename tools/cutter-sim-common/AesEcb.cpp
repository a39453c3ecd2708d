#include "AesEcb.h"

#include <openssl/evp.h>

#include <memory>

namespace {

std::optional<std::vector<uint8_t>> Run(const AesEcb::Key& key, const std::vector<uint8_t>& data, bool encrypt)
{
    if (data.empty() || data.size() % 16 != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                             EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    std::vector<uint8_t> out(data.size() + 16);
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(context.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &finalWritten) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(written + finalWritten));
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
