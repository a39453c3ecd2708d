/*
 * Guards the credentials record with one mutex: each setter replaces a field under the lock, and
 * Snapshot copies what a service call needs.
 */
#include "shared/messages/Credentials.h"

#include "shared/common/SecureWipe.h"

namespace {
// Key material does not linger in freed memory.
void Wipe(std::vector<unsigned char>& buffer)
{
    // Wiped in place, so the storage freed by the next assignment holds no key bytes.
    SecureWipe(buffer.data(), buffer.size());
    buffer.clear();
}
}  // namespace

void Credentials::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userID = 0;
    m_bridgeID = -1;
    Wipe(m_hmac);
    Wipe(m_userKey);
    Wipe(m_hmacUK);
}

void Credentials::SetBridgeID(int bridgeID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bridgeID = bridgeID;
}

void Credentials::SetUserID(uint32_t userID)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userID = userID;
}

void Credentials::SetHmac(std::vector<unsigned char> hmac)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The old value is wiped before the new vector replaces it.
    Wipe(m_hmac);
    m_hmac = std::move(hmac);
}

void Credentials::SetUserKey(std::vector<unsigned char> userKey)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Wipe(m_userKey);
    m_userKey = std::move(userKey);
}

void Credentials::SetHmacUK(std::vector<unsigned char> hmacUK)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Wipe(m_hmacUK);
    m_hmacUK = std::move(hmacUK);
}

int Credentials::BridgeID() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bridgeID;
}

CredentialsSnapshot Credentials::Snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The snapshot holds copies, so later setters cannot change it after the lock drops; the user
    // key is left out.
    return CredentialsSnapshot{m_userID, m_bridgeID, m_hmacUK, m_hmac};
}
