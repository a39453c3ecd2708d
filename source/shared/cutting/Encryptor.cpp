/*
 * Enciphers cut commands with XXTEA under one of eight keys. InstallKeys keeps every table for the
 * life of the process and publishes it atomically. Each Encryptor reads that pointer once, or
 * holds a table from its caller. EncryptIt then redraws the random word until no other key
 * decrypts the block to plausible coordinates.
 */
#include "shared/cutting/Encryptor.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <vector>

namespace {

constexpr uint32_t kDelta = 0x9e3779b9;

// One XXTEA mixing step; (p & 3) ^ e picks one of the key's four words.
inline uint32_t Mix(uint32_t y, uint32_t z, uint32_t sum, unsigned p, unsigned e, const unsigned int* key)
{
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

// Installs are rare (start-up, tests); only they take the lock.
std::mutex g_installMutex;
std::atomic<const CutCipherKeys::Words*> g_currentKeys{nullptr};

std::vector<std::shared_ptr<const CutCipherKeys::Words>>& KeptKeyTables()
{
    // Allocated and never freed, so published pointers stay valid until the process ends, static
    // destruction included.
    static auto* kept = new std::vector<std::shared_ptr<const CutCipherKeys::Words>>();
    return *kept;
}

// The random word only has to vary between attempts and commands; it carries no secret.
uint32_t RandomWord()
{
    // One generator per thread, seeded once, so concurrent encryptors share no generator state.
    thread_local std::mt19937 generator(std::random_device{}());
    return generator();
}

}  // namespace

// Takes the table current at construction; a later InstallKeys does not change this object.
Encryptor::Encryptor(CutType type, unsigned int x, unsigned int y)
    : m_cutType(type), m_x(x), m_y(y), m_keys(g_currentKeys.load(std::memory_order_acquire))
{
}

// m_ownedKeys is declared before m_keys, so it is set first and m_keys gets its pointer.
Encryptor::Encryptor(CutType type, unsigned int x, unsigned int y, std::shared_ptr<const CutCipherKeys::Words> keys)
    : m_cutType(type), m_x(x), m_y(y), m_ownedKeys(std::move(keys)), m_keys(m_ownedKeys.get())
{
}

int Encryptor::btea(unsigned int* v, int n, const unsigned int* key)
{
    if (n > 1) {
        const unsigned count = static_cast<unsigned>(n);
        // For three words this gives 6 + 52 / 3 = 23 rounds.
        unsigned rounds = 6 + 52 / count;
        uint32_t sum = 0;
        uint32_t z = v[count - 1];
        uint32_t y;
        do {
            sum += kDelta;
            const unsigned e = (sum >> 2) & 3;
            unsigned p;
            for (p = 0; p < count - 1; ++p) {
                y = v[p + 1];
                z = v[p] += Mix(y, z, sum, p, e, key);
            }
            y = v[0];
            z = v[count - 1] += Mix(y, z, sum, p, e, key);
        } while (--rounds);
        return 0;
    }
    if (n < -1) {
        const unsigned count = 0u - static_cast<unsigned>(n);
        unsigned rounds = 6 + 52 / count;
        // Decryption starts from the sum that encryption ended with and steps it back by the same
        // delta each round.
        uint32_t sum = rounds * kDelta;
        uint32_t y = v[0];
        uint32_t z;
        do {
            const unsigned e = (sum >> 2) & 3;
            unsigned p;
            for (p = count - 1; p > 0; --p) {
                z = v[p - 1];
                y = v[p] -= Mix(y, z, sum, p, e, key);
            }
            z = v[count - 1];
            y = v[0] -= Mix(y, z, sum, p, e, key);
            sum -= kDelta;
        } while (--rounds);
        return 0;
    }
    return 1;
}

bool Encryptor::IsAmbiguous(const uint32_t* block, const uint32_t* keys) const
{
    for (int j = 0; j < CutCipherKeys::kKeyCount; ++j) {
        if (j == m_cutType)
            continue;
        // A copy is decrypted so the block stays untouched. Only x and y are tested, not the
        // random first word.
        uint32_t copy[3] = {block[0], block[1], block[2]};
        btea(copy, -3, keys + j * CutCipherKeys::kWordsPerKey);
        if (copy[1] < kPlausibleLimit && copy[2] < kPlausibleLimit)
            return true;
    }
    return false;
}

bool Encryptor::EncryptIt(unsigned int* out)
{
    // Zeroed first, so the early return leaves zeros in out.
    std::fill(out, out + 3, 0u);
    if (m_keys == nullptr || m_cutType < 0 || m_cutType >= CutCipherKeys::kKeyCount)
        return false;
    const uint32_t* keys = m_keys->data();
    const uint32_t* ownKey = keys + m_cutType * CutCipherKeys::kWordsPerKey;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        uint32_t block[3] = {RandomWord(), m_x, m_y};
        btea(block, 3, ownKey);
        // Copied on every attempt, so after kAttempts failures out holds the last ambiguous block.
        std::copy(block, block + 3, out);
        if (!IsAmbiguous(block, keys))
            return true;
    }
    return false;
}

void Encryptor::InstallKeys(const CutCipherKeys::Words& keys)
{
    auto installed = std::make_shared<const CutCipherKeys::Words>(keys);
    std::lock_guard<std::mutex> lock(g_installMutex);
    KeptKeyTables().push_back(installed);
    // The release store pairs with the constructor's acquire load, so a reader that sees the
    // pointer also sees the table's words.
    g_currentKeys.store(installed.get(), std::memory_order_release);
}

std::shared_ptr<const CutCipherKeys::Words> Encryptor::InstalledKeys()
{
    std::lock_guard<std::mutex> lock(g_installMutex);
    const auto& kept = KeptKeyTables();
    return kept.empty() ? nullptr : kept.back();
}
