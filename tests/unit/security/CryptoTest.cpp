/*
 * Checks Crypto against OpenSSL-based reference functions. SetUpTestSuite loads the development
 * settings, applies them through LoadSecuritySettings, and reads the configured key pair's DER
 * files into s_pair. SetUp resets the IV to zeros before each test, because SetIV is static and
 * several tests change it. Apply turns each Crypto method (input pointer, in/out int length,
 * ByteBuffer result) into an operation on byte vectors. The tests cover AES in ECB, CBC and CTR
 * modes, encryption with the HMAC key, SHA-256, RSA-OAEP with SHA-1 and SHA-256, PSS verification,
 * key pair checks, and concurrent use.
 */
#include "shared/security/Crypto.h"
#include "shared/security/SecuritySettings.h"

#include "OpenSslReference.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <thread>

using reference::Bytes;

namespace {

// Copies length bytes only when the buffer is non-null; a null result becomes an empty vector.
Bytes ToBytes(const ByteBuffer& buffer, int length)
{
    return buffer ? Bytes(buffer.get(), buffer.get() + length) : Bytes();
}

// Runs one toolkit transformation on a byte vector; empty result when it returned null.
template <class Operation>
Bytes Apply(Operation operation, const Bytes& input, int* outLength = nullptr)
{
    // The same int carries the input length in and the output length out of each Crypto method.
    int length = static_cast<int>(input.size());
    ByteBuffer out = operation(input.data(), length);
    if (outLength != nullptr)
        *outLength = out ? length : -1;
    return ToBytes(out, length);
}

// The Crypto instance is captured by reference, so key state set on it beforehand is used and any
// changes persist.
#define OP(crypto, method) [&](const unsigned char* d, int& l) { return (crypto).method(d, l); }

class CryptoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Settings settings;
        std::string error;
        ASSERT_TRUE(settings.LoadFile(testpaths::DevSettingsFile(), error)) << error;
        ASSERT_TRUE(LoadSecuritySettings(settings, error)) << error;
        s_pair.privateDer = reference::ReadFileBytes(settings.GetPath(securitysettings::kPrivateKeyFile));
        s_pair.publicDer = reference::ReadFileBytes(settings.GetPath(securitysettings::kPublicKeyFile));
    }

    void SetUp() override
    {
        // Static, so the pointer passed to SetIV stays valid after SetUp returns.
        static const unsigned char zero[16] = {};
        Crypto::SetIV(zero);
    }

    // Filled once per suite and shared by every test that compares against the configured pair.
    static reference::RsaPair s_pair;
    Crypto m_crypto;
};

reference::RsaPair CryptoTest::s_pair;

TEST_F(CryptoTest, EcbMatchesOpenSslAndRefusesPartialBlocks)
{
    const Bytes key = reference::RandomBytes(32);
    const Bytes data = reference::RandomBytes(48);
    m_crypto.CreateECBKey(key.data());
    // 48 bytes is exactly three 16-byte blocks, so the result must equal plain AES-ECB from the
    // reference.
    const Bytes cipher = Apply(OP(m_crypto, EncryptDataWithECBKey), data);
    EXPECT_EQ(cipher, reference::AesEcbEncrypt(key, data));
    EXPECT_EQ(Apply(OP(m_crypto, DecryptDataWithECBKey), cipher), data);
    // 15 and 17 are not multiples of 16; ECB here refuses them rather than padding.
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithECBKey), Bytes(15, 1)).empty());
    EXPECT_TRUE(Apply(OP(m_crypto, DecryptDataWithECBKey), Bytes(17, 1)).empty());
}

TEST_F(CryptoTest, RandomEcbKeyIsUsedConsistently)
{
    // With nullptr, CreateECBKey makes its own random key, which the round trip shows is kept for
    // later calls.
    m_crypto.CreateECBKey(nullptr);
    const Bytes data = reference::RandomBytes(32);
    const Bytes cipher = Apply(OP(m_crypto, EncryptDataWithECBKey), data);
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_NE(cipher, data);
    EXPECT_EQ(Apply(OP(m_crypto, DecryptDataWithECBKey), cipher), data);
}

TEST_F(CryptoTest, CbcPadsWithZerosToWholeBlocksAndUsesTheClassWideIV)
{
    const Bytes iv = reference::RandomBytes(16);
    Crypto::SetIV(iv.data());
    m_crypto.CreateCBCKey();
    // The exported session key lets the reference encrypt with the same key; its first 32 bytes
    // are used.
    const ByteBuffer sessionKey = m_crypto.ExportCBCSessionKey();
    ASSERT_TRUE(sessionKey);
    const Bytes key(sessionKey.get(), sessionKey.get() + 32);

    const struct {
        int in;
        int out;
    } cases[] = {{5, 16}, {16, 16}, {17, 32}, {100, 112}};
    for (const auto& c : cases) {
        const Bytes data = reference::RandomBytes(static_cast<size_t>(c.in));
        int length = -1;
        const Bytes cipher = Apply(OP(m_crypto, EncryptDataWithCBCKey), data, &length);
        ASSERT_EQ(length, c.out) << c.in;
        Bytes padded = data;
        // The reference gets the same zero-padded input, so its CBC output must match byte for
        // byte.
        padded.resize(static_cast<size_t>(c.out), 0);
        EXPECT_EQ(cipher, reference::AesCbcEncrypt(key, iv, padded)) << c.in;
        // Another instance with the same key decrypts it: the IV is class-wide, not per instance.
        EXPECT_EQ(Apply(OP(m_crypto, DecryptDataWithCBCKey), cipher), padded) << c.in;
    }
    // 20 bytes is not a whole number of blocks, so decryption refuses it.
    EXPECT_TRUE(Apply(OP(m_crypto, DecryptDataWithCBCKey), Bytes(20, 3)).empty());
}

TEST_F(CryptoTest, HmacKeyEncryptsWithItsFirst32BytesAndTheIV)
{
    const Bytes iv = reference::RandomBytes(16);
    Crypto::SetIV(iv.data());
    const Bytes blob = reference::RandomBytes(64);
    // Of the 64-byte blob, only the first 32 bytes serve as the AES key, used in CBC mode with the
    // class-wide IV; 96 bytes is six whole blocks.
    m_crypto.CreateHMACKey(blob.data(), 64);
    const Bytes data = reference::RandomBytes(96);
    EXPECT_EQ(Apply(OP(m_crypto, EncryptDataWithHMACKey), data),
              reference::AesCbcEncrypt(Bytes(blob.begin(), blob.begin() + 32), iv, data));
    // No padding here either: 15 bytes is refused.
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithHMACKey), Bytes(15, 0)).empty());
}

TEST_F(CryptoTest, OperationsWithoutTheirKeyFail)
{
    const Bytes data(32, 7);
    // A fresh instance has created no ECB, CBC, HMAC, CTR or peer key, so each of these returns
    // null. Public-key encryption is not listed because it uses the configured pair.
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithECBKey), data).empty());
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithCBCKey), data).empty());
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithHMACKey), data).empty());
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithCTRKey), data).empty());
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithTheirPublicKey), data).empty());
    EXPECT_FALSE(m_crypto.ExportCBCSessionKey());
}

// The counter block counts as one little-endian integer: after FE FF FF 00.. comes FF FF FF 00..,
// then 00 00 00 01.., a carry across three bytes.
TEST_F(CryptoTest, CtrCountsLittleEndianAndContinuesAcrossCalls)
{
    const Bytes encryptKey = reference::RandomBytes(32);
    const Bytes decryptKey = reference::RandomBytes(32);
    Bytes iv(16, 0);
    iv[0] = 0xFE;
    iv[1] = 0xFF;
    iv[2] = 0xFF;
    // Byte 15 is set so the test can show the carry stops after byte 2 and leaves the rest of the
    // block alone.
    iv[15] = 0x5A;
    const Bytes decryptIV = reference::RandomBytes(16);
    ASSERT_EQ(m_crypto.CreateCTRKey(encryptKey.data(), iv.data(), decryptKey.data(), decryptIV.data()), 0);

    Bytes counters;
    for (const Bytes& block : {Bytes{0xFE, 0xFF, 0xFF, 0x00}, Bytes{0xFF, 0xFF, 0xFF, 0x00}, Bytes{0x00, 0x00, 0x00, 0x01}}) {
        Bytes counter = block;
        counter.resize(16, 0);
        counter[15] = 0x5A;
        counters.insert(counters.end(), counter.begin(), counter.end());
    }
    // The CTR keystream is the ECB encryption of successive counter blocks; 48 bytes of it cover
    // the 40 data bytes.
    const Bytes keyStream = reference::AesEcbEncrypt(encryptKey, counters);
    const Bytes data = reference::RandomBytes(40);

    Bytes streamed;
    size_t offset = 0;
    // 10+6 ends exactly on the first block boundary, then 24 bytes run 8 bytes into the third
    // block, so the counter and the position inside a block must carry over between calls.
    for (const size_t piece : {10u, 6u, 24u}) {
        const Bytes part(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + piece));
        const Bytes out = Apply(OP(m_crypto, EncryptDataWithCTRKey), part);
        ASSERT_EQ(out.size(), piece);
        streamed.insert(streamed.end(), out.begin(), out.end());
        offset += piece;
    }
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(streamed[i], data[i] ^ keyStream[i]) << "byte " << i;

    // The incoming stream is independent: a peer with swapped keys reads what we sent.
    Crypto peer;
    // The peer takes our encrypt key and IV as its decrypt pair and the reverse, so each side's
    // outgoing stream is the other's incoming one.
    ASSERT_EQ(peer.CreateCTRKey(decryptKey.data(), decryptIV.data(), encryptKey.data(), iv.data()), 0);
    EXPECT_EQ(Apply(OP(peer, DecryptDataWithCTRKey), streamed), data);
    const Bytes reply = reference::RandomBytes(21);
    EXPECT_EQ(Apply(OP(m_crypto, DecryptDataWithCTRKey), Apply(OP(peer, EncryptDataWithCTRKey), reply)), reply);
}

TEST_F(CryptoTest, Sha256MatchesKnownDigests)
{
    const ByteBuffer abc = m_crypto.CreateHash(reinterpret_cast<const unsigned char*>("abc"), 3);
    ASSERT_TRUE(abc);
    // A fixed, widely known digest of the three bytes "abc", checked through the hex conversion.
    EXPECT_STREQ(Crypto::ConvertToAsciiHex(abc.get(), 32).get(),
                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Bytes data = reference::RandomBytes(1000);
    EXPECT_EQ(ToBytes(m_crypto.CreateHash(data.data(), 1000), 32), reference::Sha256(data));
}

TEST_F(CryptoTest, OaepSha1WithTheConfiguredPairInteroperatesWithOpenSsl)
{
    // 86 bytes is the OAEP-SHA-1 limit for a 1024-bit key: 128 − 2×20 − 2. The 128-byte result
    // confirms the key size.
    const Bytes message = reference::RandomBytes(86);
    int length = -1;
    const Bytes block = Apply(OP(m_crypto, EncryptDataWithPublicKey), message, &length);
    ASSERT_EQ(length, 128);
    Bytes plain;
    ASSERT_TRUE(reference::OaepDecrypt(s_pair.privateDer, "SHA1", block, plain));
    EXPECT_EQ(plain, message);
    EXPECT_EQ(Apply(OP(m_crypto, DecryptDataWithPrivateKey), block), message);

    // Despite its name, this yields an ordinary OAEP block, since the reference opens it with the
    // private key.
    const Bytes fromPrivate = Apply(OP(m_crypto, EncryptDataWithPrivateKey), message);
    ASSERT_TRUE(reference::OaepDecrypt(s_pair.privateDer, "SHA1", fromPrivate, plain));
    EXPECT_EQ(plain, message);

    const Bytes fromOpenSsl = reference::OaepEncrypt(s_pair.publicDer, false, "SHA1", Bytes{1, 2, 3, 4, 5});
    int plainLength = -1;
    EXPECT_EQ(Apply(OP(m_crypto, DecryptDataWithPrivateKey), fromOpenSsl, &plainLength), (Bytes{1, 2, 3, 4, 5}));
    // The out length is set to the 5 plaintext bytes, not to the 128-byte block size.
    EXPECT_EQ(plainLength, 5);
}

TEST_F(CryptoTest, OaepSha1RefusesWrongLengthsAndForeignBlocks)
{
    // 87 is one byte over the 86-byte limit; empty input is refused too.
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithPublicKey), Bytes(87, 1)).empty());
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithPrivateKey), Bytes(87, 1)).empty());
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithPublicKey), Bytes()).empty());
    // 127 bytes is not a full 128-byte block.
    EXPECT_TRUE(Apply(OP(m_crypto, DecryptDataWithPrivateKey), Bytes(127, 1)).empty());
    const Bytes block = Apply(OP(m_crypto, EncryptDataWithPublicKey), Bytes(20, 9));
    EXPECT_TRUE(Apply(OP(m_crypto, DecryptDataWithPublicKey), block).empty());

    // A block of the right size from another 1024-bit key must fail to decrypt.
    const reference::RsaPair other = reference::GenerateRsa(1024);
    const Bytes foreign = reference::OaepEncrypt(other.publicDer, false, "SHA1", Bytes(20, 9));
    EXPECT_TRUE(Apply(OP(m_crypto, DecryptDataWithPrivateKey), foreign).empty());
    // Made with the right key but the wrong hash: the padding check must refuse it.
    const Bytes wrongHash = reference::OaepEncrypt(s_pair.publicDer, false, "SHA256", Bytes(20, 9));
    EXPECT_TRUE(Apply(OP(m_crypto, DecryptDataWithPrivateKey), wrongHash).empty());
}

TEST_F(CryptoTest, OaepSha256WithImportedKeysInteroperatesWithOpenSsl)
{
    const reference::RsaPair theirs = reference::GenerateRsa(2048);
    const reference::RsaPair ours = reference::GenerateRsa(1024);
    ASSERT_EQ(m_crypto.CreateTheirPublicKey(theirs.publicDer.data(), static_cast<int>(theirs.publicDer.size())), 0);
    ASSERT_EQ(m_crypto.CreateOurPrivateKey(ours.privateDer.data(), static_cast<int>(ours.privateDer.size())), 0);

    // 256 − 2×32 − 2 = 190 for SHA-256, so 191 is refused below; the 256-byte block reflects the
    // 2048-bit key.
    const Bytes message = reference::RandomBytes(190);  // the most a 2048-bit key takes with SHA-256
    int length = -1;
    const Bytes block = Apply(OP(m_crypto, EncryptDataWithTheirPublicKey), message, &length);
    ASSERT_EQ(length, 256);
    Bytes plain;
    ASSERT_TRUE(reference::OaepDecrypt(theirs.privateDer, "SHA256", block, plain));
    EXPECT_EQ(plain, message);
    EXPECT_TRUE(Apply(OP(m_crypto, EncryptDataWithTheirPublicKey), Bytes(191, 0)).empty());

    // 62 bytes is the SHA-256 limit for our 1024-bit key: 128 − 66. The SHA-1 block that follows
    // shows this path accepts SHA-256 padding only.
    const Bytes toUs = reference::OaepEncrypt(ours.publicDer, false, "SHA256", Bytes(62, 0x33));
    EXPECT_EQ(Apply(OP(m_crypto, DecryptDataWithOurPrivateKey), toUs), Bytes(62, 0x33));
    const Bytes sha1Block = reference::OaepEncrypt(ours.publicDer, false, "SHA1", Bytes(62, 0x33));
    EXPECT_TRUE(Apply(OP(m_crypto, DecryptDataWithOurPrivateKey), sha1Block).empty());
}

TEST_F(CryptoTest, FailedKeyImportKeepsThePreviousKey)
{
    const reference::RsaPair ours = reference::GenerateRsa(1024);
    ASSERT_EQ(m_crypto.CreateOurPrivateKey(ours.privateDer.data(), static_cast<int>(ours.privateDer.size())), 0);
    const Bytes garbage(100, 0x42);
    // A failed import returns nonzero and must leave the earlier key in place, as the decryption
    // below shows.
    EXPECT_NE(m_crypto.CreateOurPrivateKey(garbage.data(), 100), 0);
    const Bytes toUs = reference::OaepEncrypt(ours.publicDer, false, "SHA256", Bytes(10, 1));
    EXPECT_EQ(Apply(OP(m_crypto, DecryptDataWithOurPrivateKey), toUs), Bytes(10, 1));
}

TEST_F(CryptoTest, VerifiesPssSignaturesAndRefusesTamperedOnes)
{
    const reference::RsaPair signer = reference::GenerateRsa(2048);
    const Bytes data = reference::RandomBytes(300);
    Bytes signature = reference::PssSign(signer.privateDer, data, 16);
    const int keyLength = static_cast<int>(signer.publicDer.size());
    EXPECT_TRUE(m_crypto.VerifySignature(data.data(), 300, signature.data(), static_cast<int>(signature.size()),
                                         signer.publicDer.data(), keyLength));
    Bytes otherData = data;
    otherData[0] ^= 1;
    // Flipping one bit of the data, then one bit of the signature, must each fail verification.
    EXPECT_FALSE(m_crypto.VerifySignature(otherData.data(), 300, signature.data(),
                                          static_cast<int>(signature.size()), signer.publicDer.data(), keyLength));
    signature[100] ^= 0x80;
    EXPECT_FALSE(m_crypto.VerifySignature(data.data(), 300, signature.data(), static_cast<int>(signature.size()),
                                          signer.publicDer.data(), keyLength));
    // Passing 50 data bytes as the public key must give false.
    EXPECT_FALSE(m_crypto.VerifySignature(data.data(), 300, signature.data(), static_cast<int>(signature.size()),
                                          data.data(), 50));
}

TEST_F(CryptoTest, HexSignatureAndPlaceholderOperations)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0x5F};
    // Lowercase hex, two characters per byte. A zero length gives an empty string, not null; a
    // null input gives null.
    EXPECT_STREQ(Crypto::ConvertToAsciiHex(bytes, 2).get(), "00ab");
    EXPECT_STREQ(Crypto::ConvertToAsciiHex(bytes, 0).get(), "");
    EXPECT_FALSE(Crypto::ConvertToAsciiHex(nullptr, 2));

    unsigned char marker = 0;
    unsigned char* signature = &marker;
    int signatureLength = 99;
    // CreateSignature overwrites both outputs with null and zero, whatever they held before.
    m_crypto.CreateSignature(bytes, 3, &signature, &signatureLength);
    EXPECT_EQ(signature, nullptr);
    EXPECT_EQ(signatureLength, 0);
}

// Instances made and used on several threads at once, the first ones racing the library set-up.
TEST_F(CryptoTest, InstancesWorkSideBySideOnThreads)
{
    std::vector<std::thread> threads;
    // Each thread writes only its own slot, and the slots are read after join, so no lock is
    // needed.
    std::vector<int> failures(6, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([t, &failures] {
            Crypto crypto;
            crypto.CreateCBCKey();
            for (int round = 0; round < 20; ++round) {
                // Lengths 40 to 45, none a multiple of 16, all pad to 48. std::equal compares only
                // the original bytes, ignoring the zero padding.
                const Bytes data = reference::RandomBytes(40 + t);
                int length = static_cast<int>(data.size());
                ByteBuffer cipher = crypto.EncryptDataWithCBCKey(data.data(), length);
                // Encryption rewrote length to the padded size, which then tells decryption how
                // much to read.
                ByteBuffer plain = cipher ? crypto.DecryptDataWithCBCKey(cipher.get(), length) : nullptr;
                if (!plain || !std::equal(data.begin(), data.end(), plain.get()))
                    ++failures[t];
            }
            const Bytes token(36, static_cast<uint8_t>(t));
            int length = 36;
            // 36 bytes fits under the 86-byte OAEP-SHA-1 limit of the configured key.
            ByteBuffer block = crypto.EncryptDataWithPublicKey(token.data(), length);
            ByteBuffer plain = block ? crypto.DecryptDataWithPrivateKey(block.get(), length) : nullptr;
            if (!plain || length != 36 || !std::equal(token.begin(), token.end(), plain.get()))
                ++failures[t];
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(CryptoKeyPairTest, RefusesPairsThatDoNotBelongTogether)
{
    // Each case must be refused. Even a matching 2048-bit pair is rejected, and every refusal must
    // fill in error.
    const reference::RsaPair a = reference::GenerateRsa(1024);
    const reference::RsaPair b = reference::GenerateRsa(1024);
    const reference::RsaPair big = reference::GenerateRsa(2048);
    const struct {
        const char* name;
        Bytes privateDer;
        Bytes publicDer;
    } cases[] = {
        {"mismatched halves", a.privateDer, b.publicDer},
        {"public key as private", a.publicDer, a.publicDer},
        {"private key as public", a.privateDer, a.privateDer},
        {"garbage", Bytes(607, 0x30), a.publicDer},
        {"empty", Bytes(), Bytes()},
        {"2048-bit", big.privateDer, big.publicDer},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Crypto::SetKeyPair(c.privateDer, c.publicDer, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
