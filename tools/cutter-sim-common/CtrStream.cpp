/*
 * Produces the counter-mode key stream one 16-byte block at a time. NextKeyBlock encrypts the
 * current counter with AES-256 and then increments it, and Apply XORs the data with that block,
 * fetching a new one whenever all 16 bytes are used.
 */
#include "CtrStream.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

CtrStream::CtrStream(const Key& key, const Iv& iv) : m_key(key), m_counter(iv) {}

void CtrStream::NextKeyBlock()
{
    // A fresh context is set up for each block, and any failure throws instead of producing a
    // wrong stream.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, m_key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), m_keyBlock.data(), &length, m_counter.data(), 16) != 1 || length != 16)
        throw std::runtime_error("AES is not available");
    // A little-endian increment: FF 00 becomes 00 01, and a counter of all FF wraps to zero.
    for (auto& byte : m_counter)
        if (++byte != 0)
            break;
    m_used = 0;
}

void CtrStream::Apply(uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        // m_used starts at 16, so the first byte ever applied fetches a block. Applying 20 bytes
        // uses all of one block and 4 bytes of the next.
        if (m_used == m_keyBlock.size())
            NextKeyBlock();
        data[i] ^= m_keyBlock[m_used++];
    }
}
