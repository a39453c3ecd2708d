/*
 * Carries out Crypto's operations with libtomcrypt, registering AES, SHA-1, SHA-256 and the system
 * PRNG once per process. Each Crypto owns a private State: a CBC session key, an ECB key with its
 * prepared schedule, an HMAC key used as a CBC key, two running CTR streams, and four RSA keys.
 * Two of those RSA keys are copied at construction from a process-wide key pair, which is held
 * with the CBC IV under one mutex. A key must be created before the matching operation; without
 * it, the operation returns an empty buffer or false. Temporary copies of keys are zeroed once
 * used.
 */
#include "shared/security/Crypto.h"

#include <tomcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Sizes in bytes of an AES-256 key, an AES block, and the most HMAC key bytes kept.
constexpr int kAesKeyLength = 32;
constexpr int kBlockLength = 16;
constexpr int kHmacKeyCapacity = 64;
// Upper bounds on an RSA modulus in bytes, checked before OAEP output is made.
constexpr unsigned long kTheirPublicOutputCapacity = 4087;
constexpr unsigned long kOurPrivateOutputCapacity = 4095;
// Salt length in bytes that VerifySignature expects in PSS signatures.
constexpr int kPssSaltLength = 16;

// The library keeps its algorithm tables and math provider in globals; they are filled once for
// the whole process, whichever thread makes the first Crypto.
void RegisterLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The RSA functions do their big-number math through ltc_mp, so it must be set before any
        // key is imported.
        ltc_mp = ltm_desc;
        register_cipher(&aes_desc);
        register_hash(&sha256_desc);
        register_hash(&sha1_desc);
        register_prng(&sprng_desc);
    });
}

int AesIndex()
{
    // Looks the cipher up by either registered name; -1 from both lookups means AES is unavailable
    // and every AES operation fails.
    const int aes = find_cipher("aes");
    return aes >= 0 ? aes : find_cipher("rijndael");
}

bool FillRandom(unsigned char* out, unsigned long length)
{
    // Succeeds only when the generator delivered every byte asked for; on a short read the callers
    // keep their previous key.
    return rng_get_bytes(out, length, nullptr) == length;
}

// An imported RSA key, freed with the owner.
class RsaKey {
public:
    RsaKey() = default;
    ~RsaKey() { Reset(); }
    RsaKey(const RsaKey&) = delete;
    RsaKey& operator=(const RsaKey&) = delete;

    // Imports into a fresh key and replaces this one only when the import succeeded.
    int Import(const unsigned char* der, unsigned long length)
    {
        if (der == nullptr || length == 0)
            return CRYPT_INVALID_ARG;
        // Importing into a temporary keeps the current key loaded when the new DER is rejected;
        // Reset frees the old key only after a success.
        rsa_key imported;
        const int result = rsa_import(der, length, &imported);
        if (result != CRYPT_OK)
            return result;
        Reset();
        m_key = imported;
        m_loaded = true;
        return CRYPT_OK;
    }

    void Reset()
    {
        if (m_loaded)
            rsa_free(&m_key);
        m_loaded = false;
    }

    bool Loaded() const { return m_loaded; }
    // Null when empty, so callers check Loaded or the import result before they dereference it.
    rsa_key* Get() { return m_loaded ? &m_key : nullptr; }
    // The modulus length in bytes, 0 when empty.
    int Size() { return m_loaded ? rsa_get_size(&m_key) : 0; }

private:
    rsa_key m_key{};
    bool m_loaded = false;
};

// A running counter-mode stream: AES of a 16-byte counter block that counts up as one
// little-endian integer (byte 0 least significant), which the library's CTR mode cannot express.
class CounterStream {
public:
    ~CounterStream() { Wipe(); }

    int Start(int cipher, const unsigned char* key, const unsigned char* iv)
    {
        symmetric_key schedule;
        const int result = cipher_descriptor[cipher].setup(key, kAesKeyLength, 0, &schedule);
        if (result != CRYPT_OK)
            return result;
        Wipe();
        m_cipher = cipher;
        m_schedule = schedule;
        zeromem(&schedule, sizeof schedule);
        std::memcpy(m_counter, iv, kBlockLength);
        // A full m_used makes the first Apply encrypt the IV itself as the first keystream block,
        // before the counter moves on.
        m_used = kBlockLength;
        m_started = true;
        return CRYPT_OK;
    }

    bool Started() const { return m_started; }

    // The keystream position persists between calls, so two 10-byte calls use the same bytes as
    // one 20-byte call. The first takes bytes 0 to 9 of E(IV); the second takes bytes 10 to 15 of
    // E(IV), then 0 to 3 of E(IV+1). Encryption and decryption are the same XOR.
    bool Apply(const unsigned char* in, unsigned char* out, int length)
    {
        for (int i = 0; i < length; ++i) {
            if (m_used == kBlockLength) {
                if (cipher_descriptor[m_cipher].ecb_encrypt(m_counter, m_keyStream, &m_schedule) != CRYPT_OK)
                    return false;
                Increment();
                m_used = 0;
            }
            out[i] = in[i] ^ m_keyStream[m_used++];
        }
        return true;
    }

private:
    // Carries from byte 0 upward: ff ff 00 ... becomes 00 00 01 ..., and a counter of all ff wraps
    // to all zeros.
    void Increment()
    {
        for (unsigned char& byte : m_counter)
            if (++byte != 0)
                break;
    }

    void Wipe()
    {
        zeromem(&m_schedule, sizeof m_schedule);
        zeromem(m_keyStream, sizeof m_keyStream);
        m_started = false;
    }

    int m_cipher = -1;
    symmetric_key m_schedule{};
    unsigned char m_counter[kBlockLength]{};
    unsigned char m_keyStream[kBlockLength]{};
    int m_used = kBlockLength;
    bool m_started = false;
};

// The ECB key's AES schedule, made once per key: the serial cutter's link seals and opens a block
// or two per cut command, too often to schedule the key and wipe a mode state each time.
class EcbSchedule {
public:
    ~EcbSchedule() { Wipe(); }

    bool Start(int cipher, const unsigned char* key)
    {
        symmetric_key schedule;
        // A negative cipher is rejected here because CreateECBKey passes AesIndex unchecked; a
        // failed setup keeps the previous schedule.
        if (cipher < 0 || cipher_descriptor[cipher].setup(key, kAesKeyLength, 0, &schedule) != CRYPT_OK)
            return false;
        Wipe();
        m_cipher = cipher;
        m_schedule = schedule;
        zeromem(&schedule, sizeof schedule);
        m_started = true;
        return true;
    }

    bool Started() const { return m_started; }

    bool Apply(const unsigned char* in, unsigned char* out, int length, bool encrypt)
    {
        // A length that is not a multiple of 16 is refused whole, and nothing is written to out.
        if (!m_started || in == nullptr || out == nullptr || length <= 0 || length % kBlockLength != 0)
            return false;
        const auto& cipher = cipher_descriptor[m_cipher];
        // Each block is ciphered on its own, so out may equal in, and equal plaintext blocks give
        // equal ciphertext blocks.
        for (int at = 0; at < length; at += kBlockLength) {
            const int result = encrypt ? cipher.ecb_encrypt(in + at, out + at, &m_schedule)
                                       : cipher.ecb_decrypt(in + at, out + at, &m_schedule);
            if (result != CRYPT_OK)
                return false;
        }
        return true;
    }

private:
    void Wipe()
    {
        zeromem(&m_schedule, sizeof m_schedule);
        m_started = false;
    }

    int m_cipher = -1;
    symmetric_key m_schedule{};
    bool m_started = false;
};

// The configured key pair and the class-wide CBC IV.
struct ClassWide {
    std::mutex mutex;
    std::vector<uint8_t> privateKey;
    std::vector<uint8_t> publicKey;
    std::array<unsigned char, 16> iv{};
};

ClassWide& Shared()
{
    // A function-local static is built on first use, so it exists before any static setter or
    // constructor reaches it.
    static ClassWide shared;
    return shared;
}

// A 32-byte AES key that may be unset.
struct AesKey {
    unsigned char bytes[kAesKeyLength]{};
    bool set = false;
    ~AesKey() { zeromem(bytes, sizeof bytes); }
};

// Zeroes the contents before the vector's memory is reused or freed; the size stays the same.
void Wipe(std::vector<uint8_t>& bytes)
{
    if (!bytes.empty())
        zeromem(bytes.data(), bytes.size());
}

bool ValidInput(const unsigned char* data, int length) { return data != nullptr && length > 0; }

ByteBuffer ToBuffer(const unsigned char* bytes, unsigned long length)
{
    // The cast follows AllocateBuffer's int size; the lengths passed here are bounded by a modulus
    // or key size.
    ByteBuffer buffer = AllocateBuffer(static_cast<int>(length));
    std::memcpy(buffer.get(), bytes, length);
    return buffer;
}

}  // namespace

struct Crypto::State {
    AesKey sessionKey;
    AesKey ecbKey;
    EcbSchedule ecbSchedule;
    unsigned char hmacKey[kHmacKeyCapacity]{};
    int hmacKeyLength = 0;
    unsigned char ctrEncryptKey[kAesKeyLength]{};
    unsigned char ctrEncryptIV[kBlockLength]{};
    unsigned char ctrDecryptKey[kAesKeyLength]{};
    unsigned char ctrDecryptIV[kBlockLength]{};
    CounterStream ctrEncrypt;
    CounterStream ctrDecrypt;
    RsaKey ourPrivateRsaKey;
    RsaKey theirPublicRsaKey;
    RsaKey privateRsaKey;
    RsaKey publicRsaKey;

    // Only the fixed arrays are zeroed here. The AES keys, ECB schedule and CTR streams zero
    // themselves in their own destructors, and the RSA keys are freed by theirs.
    ~State()
    {
        zeromem(hmacKey, sizeof hmacKey);
        zeromem(ctrEncryptKey, sizeof ctrEncryptKey);
        zeromem(ctrDecryptKey, sizeof ctrDecryptKey);
    }
};

namespace {

// One CBC pass over whole blocks with a fresh mode state.
ByteBuffer CbcPass(const unsigned char* key, const unsigned char* data, int length, bool encrypt)
{
    const int cipher = AesIndex();
    if (cipher < 0)
        return nullptr;
    // Every pass starts from the class-wide IV, so no chaining carries from one call to the next.
    // Equal data under the same key and IV encrypts the same each time.
    const std::array<unsigned char, 16> iv = Crypto::GetIV();
    symmetric_CBC cbc;
    if (cbc_start(cipher, iv.data(), key, kAesKeyLength, 0, &cbc) != CRYPT_OK)
        return nullptr;
    ByteBuffer out = AllocateBuffer(length);
    const int result = encrypt ? cbc_encrypt(data, out.get(), length, &cbc) : cbc_decrypt(data, out.get(), length, &cbc);
    // The mode state holds the key schedule, so it is released and zeroed whatever the result.
    cbc_done(&cbc);
    zeromem(&cbc, sizeof cbc);
    // On a cipher failure the output is dropped, and the caller's length stays untouched.
    return result == CRYPT_OK ? std::move(out) : nullptr;
}

// OAEP with an empty label and the named hash for both OAEP and its mask generation.
ByteBuffer OaepEncrypt(RsaKey& key, const char* hash, const unsigned char* data, int& length,
                       unsigned long capacity)
{
    if (!key.Loaded() || !ValidInput(data, length))
        return nullptr;
    const int hashIndex = find_hash(hash);
    const int prngIndex = find_prng("sprng");
    if (hashIndex < 0 || prngIndex < 0)
        return nullptr;
    const unsigned long modulus = static_cast<unsigned long>(key.Size());
    // This is OAEP's room for a message. A 128-byte modulus with SHA-1 (20 bytes) leaves 128 - 40
    // - 2 = 86 bytes; with SHA-256 (32 bytes) it leaves 62.
    const unsigned long largest = modulus - 2 * hash_descriptor[hashIndex].hashsize - 2;
    if (modulus == 0 || modulus > capacity || static_cast<unsigned long>(length) > largest)
        return nullptr;
    std::vector<unsigned char> out(modulus);
    unsigned long outLength = out.size();
    // Uses an empty label and a random seed from the system generator; the ciphertext fills the
    // modulus length.
    if (rsa_encrypt_key_ex(data, static_cast<unsigned long>(length), out.data(), &outLength, nullptr, 0, nullptr,
                           prngIndex, hashIndex, LTC_PKCS_1_OAEP, key.Get()) != CRYPT_OK)
        return nullptr;
    // length is changed only on success.
    length = static_cast<int>(outLength);
    return ToBuffer(out.data(), outLength);
}

ByteBuffer OaepDecrypt(RsaKey& key, const char* hash, const unsigned char* data, int& length)
{
    // Only a private key can open OAEP, and the ciphertext must be exactly the modulus length, 128
    // bytes for a 1024-bit key.
    if (!key.Loaded() || key.Get()->type != PK_PRIVATE || !ValidInput(data, length) || length != key.Size())
        return nullptr;
    const int hashIndex = find_hash(hash);
    if (hashIndex < 0)
        return nullptr;
    std::vector<unsigned char> out(static_cast<size_t>(length));
    unsigned long outLength = out.size();
    int valid = 0;
    const int result = rsa_decrypt_key_ex(data, static_cast<unsigned long>(length), out.data(), &outLength, nullptr, 0,
                                          hashIndex, LTC_PKCS_1_OAEP, &valid, key.Get());
    ByteBuffer plain;
    // valid reports whether the OAEP padding checked out. A call can return CRYPT_OK with valid at
    // 0, which counts as failure and leaves length unchanged.
    if (result == CRYPT_OK && valid == 1) {
        plain = ToBuffer(out.data(), outLength);
        length = static_cast<int>(outLength);
    }
    zeromem(out.data(), out.size());  // never empty: length is the modulus size
    return plain;
}

}  // namespace

Crypto::Crypto() : m_state(std::make_unique<State>())
{
    // Registration must come before the imports below, which need the math provider.
    RegisterLibraryOnce();
    std::vector<uint8_t> privateKey;
    std::vector<uint8_t> publicKey;
    {
        // The DER pair is copied under the lock and imported after it is released. SetKeyPair
        // calls made after this point do not reach this instance.
        std::lock_guard<std::mutex> lock(Shared().mutex);
        privateKey = Shared().privateKey;
        publicKey = Shared().publicKey;
    }
    // A missing or unreadable DER leaves that key unloaded, and the RSA operations that need it
    // then return empty buffers.
    if (!privateKey.empty())
        m_state->privateRsaKey.Import(privateKey.data(), privateKey.size());
    if (!publicKey.empty())
        m_state->publicRsaKey.Import(publicKey.data(), publicKey.size());
    // The local copy of the private DER is zeroed before its vector is freed.
    Wipe(privateKey);
}

Crypto::~Crypto() = default;

bool Crypto::SetKeyPair(const std::vector<uint8_t>& privateKeyDer, const std::vector<uint8_t>& publicKeyDer,
                        std::string& error)
{
    RegisterLibraryOnce();
    // Both keys are imported into temporaries first, so a rejected pair leaves the installed pair
    // untouched.
    RsaKey privateKey;
    RsaKey publicKey;
    if (privateKeyDer.empty() || privateKey.Import(privateKeyDer.data(), privateKeyDer.size()) != CRYPT_OK ||
        privateKey.Get()->type != PK_PRIVATE) {
        error = "the RSA private key is not a DER RSA private key";
        return false;
    }
    if (publicKeyDer.empty() || publicKey.Import(publicKeyDer.data(), publicKeyDer.size()) != CRYPT_OK ||
        publicKey.Get()->type != PK_PUBLIC) {
        error = "the RSA public key is not a DER RSA public key";
        return false;
    }
    // 128 bytes is the 1024-bit modulus that the error message names.
    if (privateKey.Size() != 128) {
        error = "the RSA private key does not have a 1024-bit modulus";
        return false;
    }
    // The halves match when both the modulus N and the public exponent e are equal in the two
    // keys.
    if (ltc_mp.compare(privateKey.Get()->N, publicKey.Get()->N) != LTC_MP_EQ ||
        ltc_mp.compare(privateKey.Get()->e, publicKey.Get()->e) != LTC_MP_EQ) {
        error = "the RSA public key is not the public half of the private key";
        return false;
    }
    std::lock_guard<std::mutex> lock(Shared().mutex);
    // The old private DER is zeroed before its storage is replaced.
    Wipe(Shared().privateKey);
    Shared().privateKey = privateKeyDer;
    Shared().publicKey = publicKeyDer;
    return true;
}

void Crypto::SetIV(const unsigned char iv[16])
{
    // A null IV is ignored; otherwise exactly 16 bytes are read.
    if (iv == nullptr)
        return;
    std::lock_guard<std::mutex> lock(Shared().mutex);
    std::memcpy(Shared().iv.data(), iv, 16);
}

std::array<unsigned char, 16> Crypto::GetIV()
{
    std::lock_guard<std::mutex> lock(Shared().mutex);
    return Shared().iv;
}

void Crypto::CreateCBCKey()
{
    unsigned char fresh[kAesKeyLength];
    // On a generator failure, the previous session key and its set flag stay as they were.
    if (FillRandom(fresh, sizeof fresh)) {
        std::memcpy(m_state->sessionKey.bytes, fresh, sizeof fresh);
        m_state->sessionKey.set = true;
    }
    zeromem(fresh, sizeof fresh);
}

void Crypto::CreateECBKey(const unsigned char* key)
{
    // A given key must have 32 readable bytes. set follows whether the schedule could be made, so
    // a missing AES cipher leaves the key unusable.
    if (key != nullptr) {
        std::memcpy(m_state->ecbKey.bytes, key, kAesKeyLength);
        m_state->ecbKey.set = m_state->ecbSchedule.Start(AesIndex(), key);
        return;
    }
    unsigned char fresh[kAesKeyLength];
    // As with the CBC key, a generator failure leaves the previous ECB key in place.
    if (FillRandom(fresh, sizeof fresh)) {
        std::memcpy(m_state->ecbKey.bytes, fresh, sizeof fresh);
        m_state->ecbKey.set = m_state->ecbSchedule.Start(AesIndex(), fresh);
    }
    zeromem(fresh, sizeof fresh);
}

void Crypto::CreateHMACKey(const unsigned char* key, int length)
{
    if (key == nullptr || length <= 0)
        return;
    // At most 64 bytes are kept, so a 100-byte key keeps its first 64. The array is cleared first,
    // so a shorter key leaves zeros after it rather than old bytes.
    const int kept = std::min(length, kHmacKeyCapacity);
    zeromem(m_state->hmacKey, sizeof m_state->hmacKey);
    std::memcpy(m_state->hmacKey, key, static_cast<size_t>(kept));
    m_state->hmacKeyLength = kept;
}

int Crypto::CreateCTRKey(const unsigned char* encryptKey, const unsigned char* encryptIV,
                         const unsigned char* decryptKey, const unsigned char* decryptIV)
{
    const int cipher = AesIndex();
    // Returns -1 when AES is missing, and this is checked before the arguments.
    if (cipher < 0)
        return -1;
    if (encryptKey == nullptr || encryptIV == nullptr || decryptKey == nullptr || decryptIV == nullptr)
        return CRYPT_INVALID_ARG;
    State& s = *m_state;
    std::memcpy(s.ctrEncryptKey, encryptKey, kAesKeyLength);
    std::memcpy(s.ctrEncryptIV, encryptIV, kBlockLength);
    std::memcpy(s.ctrDecryptKey, decryptKey, kAesKeyLength);
    std::memcpy(s.ctrDecryptIV, decryptIV, kBlockLength);
    // Both streams restart at their IVs, so the peer must rekey both directions at the same point.
    // Only the decrypt stream's setup result is returned.
    s.ctrEncrypt.Start(cipher, s.ctrEncryptKey, s.ctrEncryptIV);
    return s.ctrDecrypt.Start(cipher, s.ctrDecryptKey, s.ctrDecryptIV);
}

int Crypto::CreateOurPrivateKey(const unsigned char* der, int length)
{
    // Null DER is refused inside Import, and a failed import keeps whatever key was loaded before.
    if (length <= 0)
        return CRYPT_INVALID_ARG;
    return m_state->ourPrivateRsaKey.Import(der, static_cast<unsigned long>(length));
}

int Crypto::CreateTheirPublicKey(const unsigned char* der, int length)
{
    if (length <= 0)
        return CRYPT_INVALID_ARG;
    return m_state->theirPublicRsaKey.Import(der, static_cast<unsigned long>(length));
}

ByteBuffer Crypto::ExportCBCSessionKey()
{
    if (!m_state->sessionKey.set)
        return nullptr;
    // Returns a copy of the raw key; it stays empty until CreateCBCKey has succeeded.
    return ToBuffer(m_state->sessionKey.bytes, kAesKeyLength);
}

ByteBuffer Crypto::EncryptDataWithECBKey(const unsigned char* data, int& length)
{
    // length stays as given on success, since ECB output is as long as its whole-block input.
    if (!m_state->ecbKey.set || !ValidInput(data, length) || length % kBlockLength != 0)
        return nullptr;
    ByteBuffer out = AllocateBuffer(length);
    return m_state->ecbSchedule.Apply(data, out.get(), length, true) ? std::move(out) : nullptr;
}

ByteBuffer Crypto::DecryptDataWithECBKey(const unsigned char* data, int& length)
{
    if (!m_state->ecbKey.set || !ValidInput(data, length) || length % kBlockLength != 0)
        return nullptr;
    ByteBuffer out = AllocateBuffer(length);
    return m_state->ecbSchedule.Apply(data, out.get(), length, false) ? std::move(out) : nullptr;
}

bool Crypto::EncryptBlocksWithECBKey(const unsigned char* in, unsigned char* out, int length)
{
    // The argument checks happen inside Apply.
    return m_state->ecbKey.set && m_state->ecbSchedule.Apply(in, out, length, true);
}

bool Crypto::DecryptBlocksWithECBKey(const unsigned char* in, unsigned char* out, int length)
{
    return m_state->ecbKey.set && m_state->ecbSchedule.Apply(in, out, length, false);
}

ByteBuffer Crypto::EncryptDataWithCBCKey(const unsigned char* data, int& length)
{
    // The guard keeps the round-up below from overflowing int.
    if (!m_state->sessionKey.set || !ValidInput(data, length) || length > INT32_MAX - kBlockLength)
        return nullptr;
    // Rounds up to whole blocks with zero padding: 20 bytes become 32, 32 stay 32, and 1 becomes
    // 16.
    const int padded = (length + kBlockLength - 1) / kBlockLength * kBlockLength;
    std::vector<uint8_t> plain(static_cast<size_t>(padded), 0);
    std::memcpy(plain.data(), data, static_cast<size_t>(length));
    ByteBuffer out = CbcPass(m_state->sessionKey.bytes, plain.data(), padded, true);
    Wipe(plain);
    if (out)
        length = padded;
    return out;
}

ByteBuffer Crypto::DecryptDataWithCBCKey(const unsigned char* data, int& length)
{
    if (!m_state->sessionKey.set || !ValidInput(data, length) || length % kBlockLength != 0)
        return nullptr;
    // The zero padding added on encryption is not removed, so the output has the input's length.
    return CbcPass(m_state->sessionKey.bytes, data, length, false);
}

ByteBuffer Crypto::EncryptDataWithHMACKey(const unsigned char* data, int& length)
{
    // Needs at least 32 HMAC key bytes, of which the first 32 serve as the AES key. No padding is
    // added, so the input must already be whole blocks.
    if (m_state->hmacKeyLength < kAesKeyLength || !ValidInput(data, length) || length % kBlockLength != 0)
        return nullptr;
    return CbcPass(m_state->hmacKey, data, length, true);
}

ByteBuffer Crypto::EncryptDataWithCTRKey(const unsigned char* data, int& length)
{
    // Each call continues the encrypt stream where the last call left off, so the bytes must reach
    // the peer in call order; length stays the same.
    if (!m_state->ctrEncrypt.Started() || !ValidInput(data, length))
        return nullptr;
    ByteBuffer out = AllocateBuffer(length);
    if (!m_state->ctrEncrypt.Apply(data, out.get(), length))
        return nullptr;
    return out;
}

ByteBuffer Crypto::DecryptDataWithCTRKey(const unsigned char* data, int& length)
{
    // Mirrors encryption with the separate decrypt stream, which must advance byte for byte with
    // the peer's encrypt stream.
    if (!m_state->ctrDecrypt.Started() || !ValidInput(data, length))
        return nullptr;
    ByteBuffer out = AllocateBuffer(length);
    if (!m_state->ctrDecrypt.Apply(data, out.get(), length))
        return nullptr;
    return out;
}

ByteBuffer Crypto::EncryptDataWithPublicKey(const unsigned char* data, int& length)
{
    // OAEP with SHA-1 under the configured public key, taking at most 86 input bytes for a
    // 1024-bit key.
    return OaepEncrypt(m_state->publicRsaKey, "sha1", data, length, kOurPrivateOutputCapacity);
}

ByteBuffer Crypto::EncryptDataWithPrivateKey(const unsigned char* data, int& length)
{
    // The private key also holds the public modulus and exponent, so it can OAEP-encrypt as well.
    return OaepEncrypt(m_state->privateRsaKey, "sha1", data, length, kOurPrivateOutputCapacity);
}

ByteBuffer Crypto::DecryptDataWithPrivateKey(const unsigned char* data, int& length)
{
    // Opens what either SHA-1 encrypt method sealed, since SetKeyPair only installs halves with
    // the same modulus.
    return OaepDecrypt(m_state->privateRsaKey, "sha1", data, length);
}

ByteBuffer Crypto::DecryptDataWithPublicKey(const unsigned char*, int&)
{
    // A public key cannot undo OAEP encryption.
    return nullptr;
}

ByteBuffer Crypto::EncryptDataWithTheirPublicKey(const unsigned char* data, int& length)
{
    // SHA-256 OAEP under the peer's key, which allows 62 input bytes for a 1024-bit modulus.
    return OaepEncrypt(m_state->theirPublicRsaKey, "sha256", data, length, kTheirPublicOutputCapacity);
}

ByteBuffer Crypto::DecryptDataWithOurPrivateKey(const unsigned char* data, int& length)
{
    // A private key longer than the capacity is refused before decryption.
    if (m_state->ourPrivateRsaKey.Size() > static_cast<int>(kOurPrivateOutputCapacity))
        return nullptr;
    return OaepDecrypt(m_state->ourPrivateRsaKey, "sha256", data, length);
}

ByteBuffer Crypto::CreateHash(const unsigned char* data, int length)
{
    // Null data is accepted only with length 0, which hashes the empty message.
    if (length < 0 || (data == nullptr && length > 0))
        return nullptr;
    const int hashIndex = find_hash("sha256");
    if (hashIndex < 0)
        return nullptr;
    ByteBuffer digest = AllocateBuffer(32);
    unsigned long digestLength = 32;
    // Gives zero-length input a non-null address; its byte is never read.
    static const unsigned char kNothing = 0;
    if (hash_memory(hashIndex, data != nullptr ? data : &kNothing, static_cast<unsigned long>(length), digest.get(),
                    &digestLength) != CRYPT_OK)
        return nullptr;
    return digest;
}

bool Crypto::VerifySignature(const unsigned char* data, int length, const unsigned char* signature,
                             int signatureLength, const unsigned char* publicKeyDer, int keyLength)
{
    if (signature == nullptr || signatureLength <= 0 || keyLength <= 0)
        return false;
    RsaKey key;
    // The key is imported for this call only and freed when key leaves scope; a null DER fails
    // inside Import.
    if (key.Import(publicKeyDer, static_cast<unsigned long>(keyLength)) != CRYPT_OK)
        return false;
    // Null data with a positive length makes CreateHash fail, so the verification returns false.
    ByteBuffer digest = CreateHash(data, length);
    const int hashIndex = find_hash("sha256");
    if (!digest || hashIndex < 0)
        return false;
    int valid = 0;
    // Checks PSS with SHA-256 and a 16-byte salt. valid must also be 1, because the call can
    // return CRYPT_OK for a signature that does not match.
    const int result = rsa_verify_hash_ex(signature, static_cast<unsigned long>(signatureLength), digest.get(), 32,
                                          LTC_PKCS_1_PSS, hashIndex, kPssSaltLength, &valid, key.Get());
    return result == CRYPT_OK && valid == 1;
}

void Crypto::CreateSignature(const unsigned char*, int, unsigned char** signature, int* signatureLength)
{
    // The bridge never signs; callers receive an empty signature.
    if (signature != nullptr)
        *signature = nullptr;
    if (signatureLength != nullptr)
        *signatureLength = 0;
}

int Crypto::GeneratePublicKeySignature(unsigned char*)
{
    // Writes nothing to data and reports 0.
    return 0;
}

std::unique_ptr<char[]> Crypto::ConvertToAsciiHex(const unsigned char* data, int length)
{
    if (data == nullptr || length < 0)
        return nullptr;
    static const char kDigits[] = "0123456789abcdef";
    // Allocates two characters per byte plus the terminator, so length 0 yields a one-byte empty
    // string.
    auto text = std::make_unique<char[]>(static_cast<size_t>(length) * 2 + 1);
    for (int i = 0; i < length; ++i) {
        // Writes the high nibble first, so 0xA5 becomes "a5".
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    text[static_cast<size_t>(length) * 2] = '\0';
    return text;
}
