/*
 * Tests MachineKeyExchange, which agrees a link key with the machine through the service, using
 * ScriptedService and RecordingChannel in their place. Agree first asks requestSolvaneKey for a
 * key packet and delivers it, zero-filled, to the open channel. It then sends the machine's reply
 * to requestSessionKey and decrypts the answer with the bridge's private key. Finally it installs
 * the 32 key bytes found at the offset named by the first byte. The failure cases check that a
 * failed step installs no key and that no later step runs.
 */
#include "shared/security/MachineKeyExchange.h"

#include "shared/common/Settings.h"
#include "shared/messages/Credentials.h"
#include "shared/security/Crypto.h"
#include "shared/security/MachineKeyChannel.h"
#include "shared/security/SecuritySettings.h"
#include "shared/security/Server.h"

#include "OpenSslReference.h"
#include "SoapText.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

namespace {

using reference::Bytes;
using soaptext::Element;
using soaptext::FromHex;

// The tests bear out the meaning of these values: vexaType is sent as "1", the packet goes to the
// machine filled out to 65 bytes, and the machine's 49-byte reply is what goes back to the
// service.
constexpr MachineKeyExchange::MachineKind kCutter = {1, 65, 49};

// Encrypted for the bridge's private key (the development pair), as the service sends session data.
Bytes ForBridge(const Bytes& plain)
{
    // Loaded once per run from the development settings; if they fail to load, the test fails
    // instead of encrypting with a missing key.
    static const Bytes publicDer = [] {
        Settings settings;
        std::string error;
        if (!settings.LoadFile(testpaths::DevSettingsFile(), error) || !LoadSecuritySettings(settings, error))
            ADD_FAILURE() << error;
        return reference::ReadFileBytes(settings.GetPath(securitysettings::kPublicKeyFile));
    }();
    return reference::OaepEncrypt(publicDer, false, "SHA1", plain);
}

std::string Hex(const Bytes& bytes)
{
    return Crypto::ConvertToAsciiHex(bytes.data(), static_cast<int>(bytes.size())).get();
}

std::string SessionAnswer(const Bytes& encrypted)
{
    return "<requestSessionKeyResult>" + Hex(encrypted) + "</requestSessionKeyResult>";
}

// A web service that answers each method with a scripted text (no answer when none is scripted)
// and records every call.
class ScriptedService : public Server {
public:
    // The body is recorded before the lookup, so unscripted calls still count. onRequest runs only
    // for a scripted method, just before its answer is returned, which lets a case close the link
    // at that moment.
    std::unique_ptr<char[]> MakeServerRequest(const char* method, const char* body, int& length) override
    {
        bodies[method].push_back(body);
        const auto answer = answers.find(method);
        if (answer == answers.end())
            return nullptr;
        if (onRequest)
            onRequest(method);
        auto text = std::make_unique<char[]>(answer->second.size() + 1);
        std::memcpy(text.get(), answer->second.c_str(), answer->second.size() + 1);
        length = static_cast<int>(answer->second.size());
        return text;
    }

    std::map<std::string, std::string> answers;
    std::map<std::string, std::vector<std::string>> bodies;
    std::function<void(const std::string& method)> onRequest;
};

// The machine's side: records the key packets it was handed and the keys installed.
class RecordingChannel : public MachineKeyChannel {
public:
    bool IsOpen() const override { return open; }
    // Every packet is recorded, even a refused one. The whole reply is filled with 0xA5 so that
    // the test can see it forwarded unchanged.
    bool DeliverKeyPacket(const unsigned char* packet, int length, unsigned char* reply, int replyLength) override
    {
        delivered.emplace_back(packet, packet + length);
        if (!takesPacket)
            return false;
        std::memset(reply, 0xA5, static_cast<size_t>(replyLength));
        return true;
    }
    // The installed key is always taken as 32 bytes.
    void InstallLinkKey(const unsigned char* key) override { installed.emplace_back(key, key + 32); }

    bool open = true;
    bool takesPacket = true;
    std::vector<Bytes> delivered;
    std::vector<Bytes> installed;
};

// Key bytes run from 0x40 to 0x5F.
Bytes LinkKey()
{
    Bytes key(32);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0x40 + i);
    return key;
}

// Session data: byte 0 names the offset of the 32 key bytes.
Bytes SessionData(unsigned char offset, size_t length)
{
    // Key bytes that would fall past the end are dropped. SessionData(3, 40) holds the whole key
    // at 3..34, but SessionData(9, 40) would need 41 bytes, so it keeps only 31 of them and must
    // be refused.
    Bytes data(length, 0xEE);
    data[0] = offset;
    const Bytes key = LinkKey();
    for (size_t i = 0; i < key.size() && offset + i < length; ++i)
        data[offset + i] = key[i];
    return data;
}

class MachineKeyExchangeTest : public ::testing::Test {
protected:
    // By default the service answers with a 65-byte packet and with session data holding the key
    // at offset 3.
    MachineKeyExchangeTest()
    {
        m_credentials->SetUserID(7);
        m_credentials->SetBridgeID(12);
        m_credentials->SetHmac({0x01, 0x02});
        m_credentials->SetHmacUK({0x03, 0x04, 0x05});
        AnswerKeyPacket(Bytes(65, 0x6B));
        AnswerSession(SessionData(3, 40));
    }

    void AnswerKeyPacket(const Bytes& packet)
    {
        m_service->answers["requestSolvaneKey"] = "<requestSolvaneKeyResult>" + Hex(packet) + "</requestSolvaneKeyResult>";
    }
    void AnswerSession(const Bytes& plain) { m_service->answers["requestSessionKey"] = SessionAnswer(ForBridge(plain)); }
    // Each call builds a new exchange with a fresh Crypto, so no state carries over between
    // agreements.
    bool Agree(std::shared_ptr<const Credentials> credentials)
    {
        MachineKeyExchange exchange(std::move(credentials), m_service, std::make_shared<Crypto>());
        return exchange.Agree(m_channel, kCutter);
    }
    // Looking up an unseen method inserts an empty list, which reads as zero calls.
    size_t Calls(const std::string& method) { return m_service->bodies[method].size(); }

    std::shared_ptr<Credentials> m_credentials = std::make_shared<Credentials>();
    std::shared_ptr<ScriptedService> m_service = std::make_shared<ScriptedService>();
    RecordingChannel m_channel;
};

TEST_F(MachineKeyExchangeTest, AgreedKeyIsInstalledFromTheServiceSessionData)
{
    ASSERT_TRUE(Agree(m_credentials));
    EXPECT_EQ(m_channel.delivered, (std::vector<Bytes>{Bytes(65, 0x6B)}));
    EXPECT_EQ(m_channel.installed, (std::vector<Bytes>{LinkKey()}));
    // The machine's answer goes to the service as it came.
    ASSERT_EQ(Calls("requestSessionKey"), 1u);
    // The reply is forwarded hex-encoded as solvaneKey, exactly the 49 bytes the machine wrote.
    EXPECT_EQ(FromHex(Element(m_service->bodies["requestSessionKey"][0], "solvaneKey")), Bytes(49, 0xA5));
    EXPECT_EQ(Element(m_service->bodies["requestSolvaneKey"][0], "vexaType"), "1");
}

TEST_F(MachineKeyExchangeTest, BothRequestsPresentTheCredentialsItWasHanded)
{
    ASSERT_TRUE(Agree(m_credentials));
    for (const char* method : {"requestSolvaneKey", "requestSessionKey"}) {
        const std::string& body = m_service->bodies[method].at(0);
        EXPECT_EQ(Element(body, "userID"), "7") << method;
        EXPECT_EQ(Element(body, "bridgeID"), "12") << method;
        EXPECT_EQ(FromHex(Element(body, "hmac")), (Bytes{0x01, 0x02})) << method;
        EXPECT_EQ(FromHex(Element(body, "HmacUK")), (Bytes{0x03, 0x04, 0x05})) << method;
    }
    // Read when the agreement runs: a later session's credentials count for the next one.
    m_credentials->SetBridgeID(13);
    ASSERT_TRUE(Agree(m_credentials));
    EXPECT_EQ(Element(m_service->bodies["requestSolvaneKey"].at(1), "bridgeID"), "13");
}

TEST_F(MachineKeyExchangeTest, WithoutASessionTheServiceIsAskedWithEmptyCredentials)
{
    // The result does not matter here; only the defaults sent in place of credentials are checked.
    Agree(nullptr);
    const std::string& body = m_service->bodies["requestSolvaneKey"].at(0);
    EXPECT_EQ(Element(body, "userID"), "0");
    EXPECT_EQ(Element(body, "bridgeID"), "-1");
}

TEST_F(MachineKeyExchangeTest, ShortKeyPacketGoesToTheMachineZeroFilled)
{
    // A 3-byte packet is padded with zeros to the machine's 65 bytes.
    AnswerKeyPacket({0x11, 0x22, 0x33});
    ASSERT_TRUE(Agree(m_credentials));
    Bytes expected(65, 0x00);
    expected[0] = 0x11;
    expected[1] = 0x22;
    expected[2] = 0x33;
    EXPECT_EQ(m_channel.delivered, (std::vector<Bytes>{expected}));
}

TEST_F(MachineKeyExchangeTest, NoServiceAgreesOnNothing)
{
    // With no service, Agree fails before anything reaches the machine.
    MachineKeyExchange exchange(m_credentials, nullptr, std::make_shared<Crypto>());
    EXPECT_FALSE(exchange.CanAskTheService());
    EXPECT_FALSE(exchange.Agree(m_channel, kCutter));
    EXPECT_TRUE(m_channel.delivered.empty());
}

// deliveries and sessionRequests record how far the exchange should get before it stops.
struct FailureCase {
    const char* name;
    std::function<void(ScriptedService&, RecordingChannel&)> arrange;
    size_t deliveries;
    size_t sessionRequests;
};

class MachineKeyExchangeFailureTest : public MachineKeyExchangeTest,
                                      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MachineKeyExchangeFailureTest, NoKeyIsInstalledAndNothingFollowsTheFailedStep)
{
    const FailureCase& c = GetParam();
    c.arrange(*m_service, m_channel);
    EXPECT_FALSE(Agree(m_credentials));
    EXPECT_TRUE(m_channel.installed.empty());
    EXPECT_EQ(m_channel.delivered.size(), c.deliveries);
    EXPECT_EQ(Calls("requestSessionKey"), c.sessionRequests);
}

const FailureCase kFailureCases[] = {
    {"ServiceGivesNoKeyPacket", [](ScriptedService& s, RecordingChannel&) { s.answers.erase("requestSolvaneKey"); }, 0, 0},
    {"LinkClosedWhileTheServiceAnswered",
     [](ScriptedService& s, RecordingChannel& channel) {
         // Closing the link during the first request stops the exchange before delivery.
         s.onRequest = [&channel](const std::string&) { channel.open = false; };
     },
     0, 0},
    {"MachineDoesNotTakeThePacket", [](ScriptedService&, RecordingChannel& channel) { channel.takesPacket = false; }, 1, 0},
    {"ServiceGivesNoSessionKey", [](ScriptedService& s, RecordingChannel&) { s.answers.erase("requestSessionKey"); }, 1, 1},
    {"SessionDataNotForThisBridge",
     [](ScriptedService& s, RecordingChannel&) { s.answers["requestSessionKey"] = SessionAnswer(Bytes(256, 0x42)); }, 1, 1},
    {"KeyRunsPastTheSessionData",
     [](ScriptedService& s, RecordingChannel&) {
         s.answers["requestSessionKey"] = SessionAnswer(ForBridge(SessionData(9, 40)));
     },
     1, 1},
    {"LinkClosedWhileTheSessionKeyCame",
     [](ScriptedService& s, RecordingChannel& channel) {
         // The link stays open through the key-packet request and closes during the session-key
         // request.
         s.onRequest = [&channel](const std::string& method) { channel.open = method != "requestSessionKey"; };
     },
     1, 1},
};

INSTANTIATE_TEST_SUITE_P(Failures, MachineKeyExchangeFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(MachineKeyExchangeSessionData, KeyAtTheOffsetNamedByTheFirstByte)
{
    struct Case {
        Bytes data;
        bool installed;
    };
    // (1, 33) fits exactly, (8, 40) fits with room to spare, (2, 33) runs one byte short, and
    // empty data holds no offset byte at all.
    const Case cases[] = {
        {SessionData(1, 33), true},
        {SessionData(8, 40), true},
        {SessionData(2, 33), false},
        {{}, false},
    };
    for (const Case& c : cases) {
        RecordingChannel channel;
        EXPECT_EQ(MachineKeyExchange::InstallSessionKey(channel, c.data.data(), static_cast<int>(c.data.size())),
                  c.installed)
            << "length " << c.data.size();
        EXPECT_EQ(channel.installed, c.installed ? std::vector<Bytes>{LinkKey()} : std::vector<Bytes>{});
    }
}

}  // namespace
