#pragma once

#include "ServiceFaults.h"
#include "ServiceKeys.h"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The service's answers to the seven SOAP methods, computed with the development key pair.
//
// What the answers contain, so that machine simulators can take part in the exchanges:
// - bridgeHello checks the hello block (SHA-256 of the host text + time) and gives the bridge number.
// - validateBridgeUser decrypts the client's key blob and returns two 48-byte user keys, each
//   RSA-encrypted for the bridge; the bridge appends its 32-byte session key (48+48+32 = 128).
// - requestSolvaneKey returns a 65-byte key packet: the machine type, then 64 random bytes.
// - requestSessionKey returns, RSA-encrypted for the bridge, an offset byte (1) followed by the ECB
//   session key, which is SHA-256 of the machine's reply bytes (a machine simulator derives it the
//   same way).
// - generatePublicKeyPacket / validateMiravaPublicKeyPacket / validateMiravaAESKeyPacket hand out
//   the CTR keys of DeriveMachineKeys: the machine's AES-key packet is its key, its IV, the bridge's
//   key and the bridge's IV in plain (96 bytes); the bridge's and the machine's keys come to the
//   bridge RSA-encrypted (key then IV, 48 bytes each).
class SoapMethods {
public:
    using Bytes = ServiceKeys::Bytes;

    struct Result {
        int status = 200;
        std::string body;
    };

    struct MachineKeys {
        Bytes bridgeKey;    // 32 bytes
        Bytes bridgeIV;     // 16 bytes
        Bytes machineKey;   // 32 bytes
        Bytes machineIV;    // 16 bytes
    };

    SoapMethods(const ServiceKeys& keys, const ServiceFaults& faults, std::string hostText, std::string serviceNamespace,
                int bridgeNumber);

    // Answers one SOAP call: the method named by the SOAPAction header, the arguments from the body.
    Result Answer(const std::string& soapAction, const std::string& body);

    static MachineKeys DeriveMachineKeys(const Bytes& bridgeIV, const Bytes& machineIV);

    // What the last validateBridgeUser handed out in plain, for tests.
    std::pair<Bytes, Bytes> LastUserKeys() const;
    Bytes LastUserBlob() const;

private:
    using Arguments = std::map<std::string, std::string>;

    Result Hello(const std::string& body);
    Result ValidateUser(const std::string& body);
    Result SolvaneKey(const std::string& body);
    Result SessionKey(const std::string& body);
    Result PublicKeyPacket(const std::string& body);
    Result ValidatePublicKeyPacket(const std::string& body);
    Result ValidateAESKeyPacket(const std::string& body);

    // Checks the credentials every method but the hello carries; a fault text when they are bad.
    std::optional<std::string> CheckCredentials(const std::string& body);
    Result Success(const std::string& method, const std::string& resultText) const;
    Result Fault(const std::string& reason) const;

    const ServiceKeys& m_keys;
    const ServiceFaults& m_faults;
    std::string m_hostText;
    std::string m_namespace;
    int m_bridgeNumber;

    mutable std::mutex m_mutex;
    Bytes m_lastKey1;
    Bytes m_lastKey2;
    Bytes m_lastBlob;
    std::map<Bytes, MachineKeys> m_sessions;  // by the machine's IV of the public-key exchange
};
