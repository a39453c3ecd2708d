#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

// What the service hello and the client authentication established, and what every machine
// handshake hands back to the web service: written on the main thread, read from machine threads.
// Writers replace fields under the record's lock; readers take a copy under the same lock.
struct CredentialsSnapshot {
    uint32_t userID = 0;
    int bridgeID = -1;
    std::vector<unsigned char> hmacUK;  // the client's key blob encrypted for the service
    std::vector<unsigned char> hmac;    // the encrypted hello block
};

class Credentials {
public:
    // Back to the state at start: bridge number -1, no buffers.
    void Reset();

    void SetBridgeID(int bridgeID);
    void SetUserID(uint32_t userID);
    void SetHmac(std::vector<unsigned char> hmac);
    void SetUserKey(std::vector<unsigned char> userKey);
    void SetHmacUK(std::vector<unsigned char> hmacUK);

    int BridgeID() const;
    CredentialsSnapshot Snapshot() const;

private:
    mutable std::mutex m_mutex;
    uint32_t m_userID = 0;
    int m_bridgeID = -1;
    std::vector<unsigned char> m_hmac;
    std::vector<unsigned char> m_userKey;
    std::vector<unsigned char> m_hmacUK;
};
