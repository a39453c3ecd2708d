/*
 * Answers the service's SOAP methods by plain string matching on the request body. Answer checks
 * the SOAPAction against the namespace and the body, applies the Status500 and MissingElements
 * faults, and dispatches by method name; any exception becomes a SOAP fault. Arguments are read as
 * the text of <name>...</name> and hex-decoded. The hello and HmacUK blocks are decrypted with the
 * service's private key, and keys for the bridge are encrypted with its public key. The mutex
 * guards state shared between calls: the last user keys and blob kept for tests, and the machine
 * keys that validateMiravaPublicKeyPacket stores by machine IV, which validateMiravaAESKeyPacket
 * needs first.
 */
#include "SoapMethods.h"

#include "ServiceHex.h"

#include <stdexcept>

namespace {

// The text of <name>...</name> in the body; nullopt when absent.
std::optional<std::string> Argument(const std::string& body, const std::string& name)
{
    // Only a bare tag matches, with no attributes or prefix, and only its first occurrence counts.
    // "<userID>7</userID>" gives "7"; "<userID></userID>" gives an empty string, not nullopt.
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    const auto begin = body.find(open);
    if (begin == std::string::npos)
        return std::nullopt;
    const auto end = body.find(close, begin + open.size());
    if (end == std::string::npos)
        return std::nullopt;
    return body.substr(begin + open.size(), end - begin - open.size());
}

std::optional<SoapMethods::Bytes> HexArgument(const std::string& body, const std::string& name)
{
    const auto text = Argument(body, name);
    if (!text)
        return std::nullopt;
    // nullopt covers both an absent element and malformed hex.
    return ServiceHex::Decode(*text);
}

std::string Hex(const SoapMethods::Bytes& bytes)
{
    return ServiceHex::Encode(bytes);
}

SoapMethods::Bytes Concat(std::initializer_list<SoapMethods::Bytes> parts)
{
    SoapMethods::Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The bytes of the text, without the terminating NUL.
SoapMethods::Bytes Label(const char* text) { return SoapMethods::Bytes(text, text + std::char_traits<char>::length(text)); }

}  // namespace

SoapMethods::SoapMethods(const ServiceKeys& keys, const ServiceFaults& faults, std::string hostText,
                         std::string serviceNamespace, int bridgeNumber)
    : m_keys(keys), m_faults(faults), m_hostText(std::move(hostText)), m_namespace(std::move(serviceNamespace)),
      m_bridgeNumber(bridgeNumber)
{
}

SoapMethods::Result SoapMethods::Answer(const std::string& soapAction, const std::string& body)
{
    std::string action = soapAction;
    // One pair of surrounding quotes is removed. With namespace "ns/", "\"ns/bridgeHello\"" gives
    // the method "bridgeHello".
    if (action.size() >= 2 && action.front() == '"' && action.back() == '"')
        action = action.substr(1, action.size() - 2);
    // A prefix compare: with an empty namespace, every action passes and the whole action is the
    // method.
    if (action.compare(0, m_namespace.size(), m_namespace) != 0)
        return Fault("unknown SOAPAction");
    const std::string method = action.substr(m_namespace.size());
    // The body must open the same method's element with exactly this xmlns attribute.
    if (body.find("<" + method + " xmlns=\"" + m_namespace + "\">") == std::string::npos)
        return Fault("the body does not call the method named by SOAPAction");
    // Faults apply only after validation, so a malformed request still gets its own fault text.
    if (m_faults.Current() == ServiceFault::Status500)
        return Fault("simulated server error");
    if (m_faults.Current() == ServiceFault::MissingElements)
        return Success(method, "");

    // Catches throws from Random, EncryptForBridge and std::stoi, turning them into faults.
    try {
        if (method == "bridgeHello")
            return Hello(body);
        if (method == "validateBridgeUser")
            return ValidateUser(body);
        if (method == "requestSolvaneKey")
            return SolvaneKey(body);
        if (method == "requestSessionKey")
            return SessionKey(body);
        if (method == "generatePublicKeyPacket")
            return PublicKeyPacket(body);
        if (method == "validateMiravaPublicKeyPacket")
            return ValidatePublicKeyPacket(body);
        if (method == "validateMiravaAESKeyPacket")
            return ValidateAESKeyPacket(body);
    } catch (const std::exception& error) {
        return Fault(error.what());
    }
    return Fault("unknown method " + method);
}

SoapMethods::Result SoapMethods::Success(const std::string& method, const std::string& resultText) const
{
    Result result;
    result.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                  "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                  "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>"
                  "<" + method + "Response xmlns=\"" + m_namespace + "\">";
    if (m_faults.Current() == ServiceFault::LongAnswer)
        result.body += std::string(9000, ' ');
    if (m_faults.Current() != ServiceFault::MissingElements)
        result.body += "<" + method + "Result>" + resultText + "</" + method + "Result>";
    result.body += "</" + method + "Response></soap:Body></soap:Envelope>";
    return result;
}

SoapMethods::Result SoapMethods::Fault(const std::string& reason) const
{
    Result result;
    // Every fault answers with HTTP status 500 and faultcode soap:Server.
    result.status = 500;
    result.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                  "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
                  "<faultcode>soap:Server</faultcode><faultstring>" + reason + "</faultstring>"
                  "</soap:Fault></soap:Body></soap:Envelope>";
    return result;
}

SoapMethods::Result SoapMethods::Hello(const std::string& body)
{
    const auto hmac = HexArgument(body, "hmac");
    const auto block = hmac ? m_keys.Decrypt(*hmac) : std::nullopt;
    // The block must decrypt to exactly 36 bytes. The first 32 must be the SHA-256 of the host
    // text, and the last 4 are not checked.
    if (!block || block->size() != 36)
        return Fault("the hello block does not decrypt to 36 bytes");
    if (Bytes(block->begin(), block->begin() + 32) != ServiceKeys::Sha256(Label(m_hostText.c_str())))
        return Fault("the hello names another host");
    // The result is the bridge number as decimal text: 12 by default, 255 under the fault.
    const int number = m_faults.Current() == ServiceFault::BridgeNumber255 ? 255 : m_bridgeNumber;
    return Success("bridgeHello", std::to_string(number));
}

std::optional<std::string> SoapMethods::CheckCredentials(const std::string& body)
{
    for (const char* name : {"userID", "bridgeID"}) {
        const auto text = Argument(body, name);
        // Only digits and '-' are allowed, so "-" and "1-2" pass while "" and "12a" fail.
        if (!text || text->empty() || text->find_first_not_of("-0123456789") != std::string::npos)
            return std::string(name) + " is not a decimal number";
    }
    const auto hmac = HexArgument(body, "hmac");
    const auto hello = hmac ? m_keys.Decrypt(*hmac) : std::nullopt;
    // Here the hello block is only size-checked; the host is checked only in Hello.
    if (!hello || hello->size() != 36)
        return std::string("hmac is not a hello block");
    const auto hmacUK = HexArgument(body, "HmacUK");
    const auto blob = hmacUK ? m_keys.Decrypt(*hmacUK) : std::nullopt;
    if (!blob || blob->size() < 48)
        return std::string("HmacUK is not a key blob");
    // Each successful credential check replaces the stored blob, whichever method made it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastBlob = *blob;
    return std::nullopt;
}

SoapMethods::Result SoapMethods::ValidateUser(const std::string& body)
{
    if (const auto problem = CheckCredentials(body))
        return Fault(*problem);
    const Bytes plain1 = ServiceKeys::Random(48);
    const Bytes plain2 = ServiceKeys::Random(48);
    // Under ShortFirstKey the first key is 32 random bytes, not an RSA block. plain1 is still
    // recorded, so tests can compare.
    const Bytes key1 = m_faults.Current() == ServiceFault::ShortFirstKey ? ServiceKeys::Random(32)
                                                                          : m_keys.EncryptForBridge(plain1);
    const Bytes key2 = m_keys.EncryptForBridge(plain2);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastKey1 = plain1;
        m_lastKey2 = plain2;
    }
    // The two hex keys come back as two <string> elements, in order.
    return Success("validateBridgeUser", "<string>" + Hex(key1) + "</string><string>" + Hex(key2) + "</string>");
}

SoapMethods::Result SoapMethods::SolvaneKey(const std::string& body)
{
    if (const auto problem = CheckCredentials(body))
        return Fault(*problem);
    const auto type = Argument(body, "vexaType");
    if (!type || (*type != "1" && *type != "2"))
        return Fault("unknown vexaType");
    // Returns 65 bytes, the type byte followed by 64 random bytes, which is 130 hex digits. For
    // vexaType "2" the text begins "02".
    return Success("requestSolvaneKey", Hex(Concat({Bytes{static_cast<uint8_t>(std::stoi(*type))}, ServiceKeys::Random(64)})));
}

SoapMethods::Result SoapMethods::SessionKey(const std::string& body)
{
    if (const auto problem = CheckCredentials(body))
        return Fault(*problem);
    const auto reply = HexArgument(body, "solvaneKey");
    if (!reply || reply->empty())
        return Fault("solvaneKey is missing");
    // Any non-empty hex is accepted. The session block is 33 bytes: 0x01 followed by the SHA-256
    // of the decoded solvaneKey.
    const Bytes session = Concat({Bytes{1}, ServiceKeys::Sha256(*reply)});
    return Success("requestSessionKey", Hex(m_keys.EncryptForBridge(session)));
}

SoapMethods::MachineKeys SoapMethods::DeriveMachineKeys(const Bytes& bridgeIV, const Bytes& machineIV)
{
    // Each part is SHA-256(label || bridgeIV || machineIV), cut to its length: the full 32 bytes
    // for keys, the first 16 for IVs. The same two IVs always give the same four parts.
    const auto derive = [&](const char* label, size_t length) {
        Bytes digest = ServiceKeys::Sha256(Concat({Label(label), bridgeIV, machineIV}));
        digest.resize(length);
        return digest;
    };
    return MachineKeys{derive("bridge key", 32), derive("bridge iv", 16), derive("machine key", 32),
                       derive("machine iv", 16)};
}

SoapMethods::Result SoapMethods::PublicKeyPacket(const std::string& body)
{
    if (const auto problem = CheckCredentials(body))
        return Fault(*problem);
    const auto iv = HexArgument(body, "tessalyIV");
    if (!iv || iv->size() != 16)
        return Fault("tessalyIV is not 16 bytes");
    const Bytes half = ServiceKeys::Sha256(Concat({Label("public key packet"), *iv}));
    // 64 bytes in total: half = SHA-256("public key packet" || IV), followed by SHA-256(half). The
    // result depends only on the IV.
    return Success("generatePublicKeyPacket", Hex(Concat({half, ServiceKeys::Sha256(half)})));
}

SoapMethods::Result SoapMethods::ValidatePublicKeyPacket(const std::string& body)
{
    if (const auto problem = CheckCredentials(body))
        return Fault(*problem);
    const auto bridgeIV = HexArgument(body, "tessalyIV");
    const auto machineIV = HexArgument(body, "miravaIV");
    const auto packet = HexArgument(body, "encryptedPublicKeyPacket");
    // Apart from being present and non-empty, the packet's content is never examined.
    if (!bridgeIV || bridgeIV->size() != 16 || !machineIV || machineIV->size() != 16 || !packet || packet->empty())
        return Fault("the IVs or the public-key packet are malformed");
    const MachineKeys keys = DeriveMachineKeys(*bridgeIV, *machineIV);
    // 96 bytes in plain hex: machine key, machine IV, bridge key, bridge IV. Only the 48 bridge
    // bytes are also sent RSA-encrypted.
    const Bytes aesKeyPacket = Concat({keys.machineKey, keys.machineIV, keys.bridgeKey, keys.bridgeIV});
    const Bytes bridgeKeys = m_keys.EncryptForBridge(Concat({keys.bridgeKey, keys.bridgeIV}));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored under the machine IV, which validateMiravaAESKeyPacket uses for lookup. A
        // repeated IV overwrites the earlier keys.
        m_sessions[*machineIV] = keys;
    }
    return Success("validateMiravaPublicKeyPacket",
                   "<string>" + Hex(aesKeyPacket) + "</string><string>" + Hex(bridgeKeys) + "</string>");
}

SoapMethods::Result SoapMethods::ValidateAESKeyPacket(const std::string& body)
{
    if (const auto problem = CheckCredentials(body))
        return Fault(*problem);
    const auto machineIV = HexArgument(body, "miravaIV");
    const auto packet = HexArgument(body, "encryptedAESKeyPacket");
    if (!machineIV || machineIV->size() != 16 || !packet || packet->empty())
        return Fault("the IV or the AES-key packet are malformed");
    MachineKeys keys;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto session = m_sessions.find(*machineIV);
        // Without an earlier validateMiravaPublicKeyPacket for this IV, the call faults.
        if (session == m_sessions.end())
            return Fault("no public-key exchange for this machine IV");
        keys = session->second;
    }
    // The answer is the 48 bytes of machine key and IV, encrypted for the bridge.
    return Success("validateMiravaAESKeyPacket", Hex(m_keys.EncryptForBridge(Concat({keys.machineKey, keys.machineIV}))));
}

std::pair<SoapMethods::Bytes, SoapMethods::Bytes> SoapMethods::LastUserKeys() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies taken under the lock. Both stay empty until the first validateBridgeUser.
    return {m_lastKey1, m_lastKey2};
}

SoapMethods::Bytes SoapMethods::LastUserBlob() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Empty until a credential check first succeeds.
    return m_lastBlob;
}
