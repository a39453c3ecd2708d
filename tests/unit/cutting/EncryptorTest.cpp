/*
 * Tests Encryptor and its btea block cipher. btea is checked against a zero-key vector, and
 * against an independent reference over several block sizes, with decryption back to the
 * plaintext. It is also checked for refusing blocks shorter than two words. EncryptIt must produce
 * three-word commands that only their own type's key decrypts to coordinates below
 * kPlausibleLimit. Its output must differ on repeats, and it must fail on ambiguous keys, missing
 * keys or unknown types.
 */
#include "shared/cutting/Encryptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// XXTEA written out from the published description of corrected block TEA, independently of the
// production code, to cross-check it on blocks and keys without a published vector.
void ReferenceEncrypt(std::vector<uint32_t>& v, const uint32_t key[4])
{
    const std::size_t n = v.size();
    uint32_t sum = 0;
    // The round count is 6 + 52 / n with integer division: 32 rounds for n = 2, 16 for n = 5 and 6
    // for n = 64.
    for (unsigned round = 0; round < 6 + 52 / n; ++round) {
        sum += 0x9e3779b9u;
        const uint32_t e = (sum >> 2) & 3;
        for (std::size_t p = 0; p < n; ++p) {
            const uint32_t y = v[(p + 1) % n];
            // z is the already updated previous word and y the next one, with indices wrapping
            // around the block so the ends mix with each other.
            const uint32_t z = v[(p + n - 1) % n];
            const uint32_t mx = (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
            v[p] += mx;
        }
    }
}

// Fills every word of a Words array from the seeded generator, so each test's keys repeat from run
// to run.
std::shared_ptr<const CutCipherKeys::Words> RandomKeys(std::mt19937& random)
{
    auto keys = std::make_shared<CutCipherKeys::Words>();
    for (auto& word : *keys)
        word = random();
    return keys;
}

TEST(EncryptorTest, BteaMatchesThePublishedZeroVector)
{
    unsigned int block[2] = {0, 0};
    const unsigned int key[4] = {0, 0, 0, 0};
    // A return of 0 marks success; refused sizes return 1, as a later test expects.
    EXPECT_EQ(Encryptor::btea(block, 2, key), 0);
    EXPECT_EQ(block[0], 0x053704abu);
    EXPECT_EQ(block[1], 0x575d8c80u);
}

TEST(EncryptorTest, BteaMatchesAnIndependentImplementationAndDecrypts)
{
    std::mt19937 random(7);
    for (int n : {2, 3, 4, 5, 7, 13, 64}) {
        for (int trial = 0; trial < 20; ++trial) {
            uint32_t key[4];
            for (auto& word : key)
                word = random();
            std::vector<uint32_t> plain(n);
            for (auto& word : plain)
                word = random();
            std::vector<uint32_t> expected = plain;
            ReferenceEncrypt(expected, key);

            std::vector<unsigned int> block(plain.begin(), plain.end());
            ASSERT_EQ(Encryptor::btea(block.data(), n, key), 0);
            ASSERT_EQ(std::vector<uint32_t>(block.begin(), block.end()), expected) << "n = " << n;
            // A negative count runs the same block size backwards, which must restore the
            // plaintext.
            ASSERT_EQ(Encryptor::btea(block.data(), -n, key), 0);
            ASSERT_EQ(std::vector<uint32_t>(block.begin(), block.end()), plain) << "n = " << n;
        }
    }
}

TEST(EncryptorTest, BteaLeavesShortBlocksUntouched)
{
    const unsigned int key[4] = {1, 2, 3, 4};
    // Counts of −1, 0 and 1 all name blocks shorter than two words, so btea returns 1 and changes
    // nothing.
    for (int n : {-1, 0, 1}) {
        unsigned int block[3] = {10, 20, 30};
        EXPECT_EQ(Encryptor::btea(block, n, key), 1);
        EXPECT_EQ(block[0], 10u);
        EXPECT_EQ(block[1], 20u);
        EXPECT_EQ(block[2], 30u);
    }
}

// The machine recognises a command's type by the one key that decrypts it to coordinates below the
// limit; every successful encryption must have exactly that property.
TEST(EncryptorTest, OnlyItsOwnKeyDecryptsACommandToPlausibleCoordinates)
{
    std::mt19937 random(11);
    const auto keys = RandomKeys(random);
    int succeeded = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        // Cycling trial % 8 gives each of the eight types 500 of the 4000 trials.
        const auto type = static_cast<Encryptor::CutType>(trial % 8);
        const unsigned int x = random() % Encryptor::kPlausibleLimit;
        const unsigned int y = random() % Encryptor::kPlausibleLimit;
        unsigned int out[3];
        if (!Encryptor(type, x, y, keys).EncryptIt(out))
            continue;
        ++succeeded;
        int plausible = 0;
        for (int k = 0; k < CutCipherKeys::kKeyCount; ++k) {
            unsigned int copy[3] = {out[0], out[1], out[2]};
            // Each type's key is the four words at offset 4 * k. Decrypting with every row counts
            // how many rows give two coordinates under the limit.
            Encryptor::btea(copy, -3, keys->data() + 4 * k);
            if (k == type) {
                ASSERT_EQ(copy[1], x);
                ASSERT_EQ(copy[2], y);
            }
            if (copy[1] < Encryptor::kPlausibleLimit && copy[2] < Encryptor::kPlausibleLimit)
                ++plausible;
        }
        ASSERT_EQ(plausible, 1) << "type " << type << " x " << x << " y " << y;
    }
    // A foreign key gives two plausible words with odds of about 2^-38; failures would be a fault.
    EXPECT_EQ(succeeded, 4000);
}

TEST(EncryptorTest, RepeatedEncryptionsOfOneCommandDiffer)
{
    std::mt19937 random(3);
    const auto keys = RandomKeys(random);
    unsigned int first[3];
    unsigned int second[3];
    // Two encryptions of the same line command must differ in all three words.
    ASSERT_TRUE(Encryptor(Encryptor::CutLine, 120, 340, keys).EncryptIt(first));
    ASSERT_TRUE(Encryptor(Encryptor::CutLine, 120, 340, keys).EncryptIt(second));
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(first[i], second[i]) << "word " << i;
}

// With all eight keys equal every block is ambiguous: the encryptor gives up after its attempts and
// still leaves a block its own key decrypts.
TEST(EncryptorTest, ReportsFailureWhenEveryAttemptIsAmbiguous)
{
    auto keys = std::make_shared<CutCipherKeys::Words>();
    keys->fill(0x5a5a5a5a);
    unsigned int out[3];
    // With equal keys every row decrypts the block, so no attempt can be unambiguous.
    EXPECT_FALSE(Encryptor(Encryptor::MoveTo, 5, 6, keys).EncryptIt(out));
    Encryptor::btea(out, -3, keys->data());
    EXPECT_EQ(out[1], 5u);
    EXPECT_EQ(out[2], 6u);
}

TEST(EncryptorTest, RefusesWithoutKeysOrWithAnUnknownType)
{
    std::mt19937 random(5);
    unsigned int out[3] = {1, 2, 3};
    EXPECT_FALSE(Encryptor(Encryptor::CutLine, 1, 2, nullptr).EncryptIt(out));
    // Without keys the output is expected to be cleared to zero.
    EXPECT_EQ(out[0] | out[1] | out[2], 0u);
    // Types 8 and −1 fall outside the eight known types and are refused.
    EXPECT_FALSE(Encryptor(static_cast<Encryptor::CutType>(8), 1, 2, RandomKeys(random)).EncryptIt(out));
    EXPECT_FALSE(Encryptor(static_cast<Encryptor::CutType>(-1), 1, 2, RandomKeys(random)).EncryptIt(out));
}

}  // namespace
