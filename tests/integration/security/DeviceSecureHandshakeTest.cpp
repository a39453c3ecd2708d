#include "shared/security/DeviceSecureHandshake.h"

#include "mac/security/MacServer.h"
#include "platform/Platform.h"
#include "platform/Sleeper.h"
#include "platform/linux/CurlHttpClient.h"
#include "shared/common/Settings.h"
#include "shared/messages/Credentials.h"
#include "shared/security/Crypto.h"
#include "shared/security/DeviceHandshakeChannel.h"
#include "shared/security/SecuritySettings.h"

#include "OpenSslReference.h"
#include "RecordingSleeper.h"
#include "ReferenceCtrStream.h"
#include "ServiceSimulator.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using reference::Bytes;
using Variant = DeviceSecureHandshake::Variant;

std::string Hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t length)
{
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + length));
}

// How the scripted machine behaves; the defaults make a handshake that succeeds.
struct MachineScript {
    // Synchronising reads answered with plain bytes before the zero block comes (-1: always).
    int syncRefusals = 0;
    // Synchronising reads answered with nothing (after the refusals, before the zero block; -1: always).
    int syncSilences = 0;
    // Bytes the machine sends before its IV (after the bridge's IV arrived), zeros by default.
    Bytes beforeIV;
    bool sendsIV = true;
    Bytes iv = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40};
    // The public-key answer's length (-1: the packet's length).
    int publicAnswerLength = -1;
    bool aesAnswerEndsInZeros = false;
    bool aesAnswerStartsWithZero = false;
};

// The machine's side of the handshake, written from the protocol's description only: it answers
// the synchronising reads, takes the bridge's IV and sends its own a byte at a time, answers the
// two key packets, and keeps the link keys that the service's AES-key packet gives it in plain.
class ScriptedMachine : public DeviceHandshakeChannel {
public:
    explicit ScriptedMachine(MachineScript script) : m_script(std::move(script)) {}

    int Write(const unsigned char* data, int length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Bytes bytes(data, data + length);
        writes.push_back(bytes);
        if (length == 16 && std::any_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b != 0; })) {
            bridgeIV = bytes;
            m_exchanges = 0;
            m_outgoing.assign(m_script.beforeIV.begin(), m_script.beforeIV.end());
            if (m_script.sendsIV)
                m_outgoing.insert(m_outgoing.end(), m_script.iv.begin(), m_script.iv.end());
        }
        return length;
    }

    int Read(unsigned char* buffer, int length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (length == 16) {
            ++syncReads;
            if (m_script.syncRefusals < 0 || syncReads <= m_script.syncRefusals) {
                std::memset(buffer, 0x55, 16);
                return 16;
            }
            if (m_script.syncSilences < 0 || syncReads <= m_script.syncRefusals + m_script.syncSilences)
                return 0;
            return kZeroBlock;
        }
        if (length != 1 || m_outgoing.empty())
            return 0;
        buffer[0] = m_outgoing.front();
        m_outgoing.pop_front();
        return 1;
    }

    int WriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Bytes packet(out, out + outLength);
        Bytes answer = reference::RandomBytes(static_cast<size_t>(inLength));
        std::replace(answer.begin(), answer.end(), static_cast<unsigned char>(0), static_cast<unsigned char>(1));
        if (m_exchanges++ == 0) {
            publicKeyPacket = packet;
            if (m_script.publicAnswerLength >= 0)
                answer.resize(static_cast<size_t>(m_script.publicAnswerLength));
        } else {
            aesKeyPacket = packet;
            if (m_script.aesAnswerEndsInZeros)
                std::fill(answer.end() - 6, answer.end(), 0);
            if (m_script.aesAnswerStartsWithZero)
                answer[0] = 0;
        }
        std::copy(answer.begin(), answer.begin() + std::min<long>(static_cast<long>(answer.size()), inLength), in);
        return static_cast<int>(answer.size());
    }

    bool IsOpen() const override { return open; }
    void SetSecure(bool secure) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        secureFlags.push_back(secure);
    }

    size_t ZeroBlocksBeforeIV() const
    {
        size_t count = 0;
        for (const Bytes& write : writes) {
            if (write == bridgeIV)
                break;
            count += write == Bytes(16, 0) ? 1 : 0;
        }
        return count;
    }

    // The AES-key packet holds the machine's key and IV, then the bridge's key and IV.
    Bytes MachineKey() const { return Slice(aesKeyPacket, 0, 32); }
    Bytes MachineIV() const { return Slice(aesKeyPacket, 32, 16); }
    Bytes BridgeKey() const { return Slice(aesKeyPacket, 48, 32); }
    Bytes BridgeIV() const { return Slice(aesKeyPacket, 80, 16); }

    std::atomic<bool> open{true};
    std::vector<Bytes> writes;
    std::vector<bool> secureFlags;
    Bytes bridgeIV;
    Bytes publicKeyPacket;
    Bytes aesKeyPacket;
    int syncReads = 0;

private:
    const MachineScript m_script;
    std::mutex m_mutex;
    std::deque<unsigned char> m_outgoing;
    int m_exchanges = 0;
};

// The bridge's service client with a hand in between: it records the methods called, can run an
// action as a call starts, fail a method, or edit a method's answer.
class InterposedServer : public Server {
public:
    explicit InterposedServer(std::shared_ptr<Server> inner) : m_inner(std::move(inner)) {}

    std::unique_ptr<char[]> MakeServerRequest(const char* method, const char* body, int& length) override
    {
        calls.emplace_back(method);
        if (onCall)
            onCall(method);
        if (failing == method)
            return nullptr;
        auto answer = m_inner->MakeServerRequest(method, body, length);
        const auto edit = edits.find(method);
        if (!answer || edit == edits.end())
            return answer;
        const std::string text = edit->second(std::string(answer.get(), static_cast<size_t>(length)));
        auto edited = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(edited.get(), text.c_str(), text.size() + 1);
        length = static_cast<int>(text.size());
        return edited;
    }

    std::vector<std::string> calls;
    std::function<void(const std::string&)> onCall;
    std::string failing;
    std::map<std::string, std::function<std::string(const std::string&)>> edits;

private:
    std::shared_ptr<Server> m_inner;
};

const std::string kGenerate = "generatePublicKeyPacket";
const std::string kValidatePublic = "validateMiravaPublicKeyPacket";
const std::string kValidateAES = "validateMiravaAESKeyPacket";

class DeviceSecureHandshakeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error)) << error;
        ASSERT_TRUE(LoadSecuritySettings(Settings::Instance(), error)) << error;
        Platform::Install<HttpClient>(std::make_shared<CurlHttpClient>());
    }

    void SetUp() override { Fresh(); }

    // A new service, service client, credentials and crypto, for each case of a table.
    void Fresh(double sleeperFactor = 0.05)
    {
        // Pauses shrink twentyfold: the 10 s service wait becomes half a second.
        m_sleeper = std::make_shared<RecordingSleeper>(sleeperFactor);
        InstallProtocolSleeper(m_sleeper);
        Settings::Instance().Set(securitysettings::kCaFile, "");
        m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
        m_server = std::make_shared<InterposedServer>(std::make_shared<MacServer>(
            ServiceEndpoint::FromSettings(Settings::Instance(), m_service->Host(), false)));
        m_crypto = std::make_shared<Crypto>();
        m_active = true;
        MakeCredentials();
    }

    void TearDown() override { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0)); }

    // What a service hello and a client authentication would have left.
    void MakeCredentials()
    {
        const std::string host = Settings::Instance().GetOr(securitysettings::kHostText, "");
        Bytes hello = reference::Sha256(Bytes(host.begin(), host.end()));
        const auto now = static_cast<uint32_t>(std::time(nullptr));
        for (int i = 0; i < 4; ++i)
            hello.push_back(static_cast<unsigned char>(now >> (8 * i)));
        Bytes blob(64);
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = static_cast<unsigned char>(i * 3 + 1);
        m_credentials->SetUserID(7);
        m_credentials->SetBridgeID(12);
        m_credentials->SetHmac(ForService(hello));
        m_credentials->SetHmacUK(ForService(blob));
    }

    static Bytes ForService(const Bytes& plain)
    {
        return reference::OaepEncrypt(PublicKey(), false, "SHA1", plain);
    }
    // The service wraps keys for the bridge with the same (development) pair.
    static Bytes ForBridge(const Bytes& plain) { return ForService(plain); }
    static Bytes PublicKey()
    {
        return reference::ReadFileBytes(Settings::Instance().GetPath(securitysettings::kPublicKeyFile));
    }

    bool Run(ScriptedMachine& machine, Variant variant)
    {
        DeviceSecureHandshake handshake(machine, m_server, m_credentials, m_crypto, variant);
        return handshake.Run(m_active);
    }

    // The body of the service request of that method (the last one).
    std::string RequestBody(const std::string& method) const
    {
        std::string body;
        for (const RecordedRequest& request : m_service->Requests().All())
            if (request.body.find("<" + method + " ") != std::string::npos)
                body = request.body;
        return body;
    }

    bool CtrStarted()
    {
        const unsigned char probe = 0;
        int length = 1;
        return m_crypto->EncryptDataWithCTRKey(&probe, length) != nullptr;
    }

    std::shared_ptr<RecordingSleeper> m_sleeper;
    std::unique_ptr<ServiceSimulator> m_service;
    std::shared_ptr<InterposedServer> m_server;
    std::shared_ptr<Credentials> m_credentials = std::make_shared<Credentials>();
    std::shared_ptr<Crypto> m_crypto;
    std::atomic<bool> m_active{true};
};

struct SuccessCase {
    const char* name;
    Variant variant;
    MachineScript script;
    size_t zeroBlocksBeforeIV;
    int attemptPauses;
    int synchronisePauses;
};

// The handshake completes with both simulators, the service was told the IVs the machine and the
// bridge exchanged, and the two cipher streams agree byte by byte with the machine's own cipher.
TEST_F(DeviceSecureHandshakeTest, SecuresTheLinkSoThatBothSidesCiphersAgree)
{
    MachineScript withIVZero;
    withIVZero.beforeIV = Bytes(3, 0);
    withIVZero.iv[5] = 0;
    MachineScript refusedOnce;
    refusedOnce.syncRefusals = 1;
    MachineScript busyWhile3Reads;
    busyWhile3Reads.syncRefusals = 3;
    busyWhile3Reads.beforeIV = Bytes(DeviceSecureHandshake::kMaxIVZeroBytes, 0);
    MachineScript restartsOnZero;
    restartsOnZero.beforeIV = {0x77, 0x78, 0x79, 0x7A, 0x7B, 0};

    const std::vector<SuccessCase> cases = {
        {"handheld designer", Variant::HandheldDesigner, MachineScript{}, 3, 0, 0},
        {"handheld: zeros before the IV skipped, zeros within it kept", Variant::HandheldDesigner, withIVZero, 3, 0, 0},
        {"handheld: not synchronised on the first attempt", Variant::HandheldDesigner, refusedOnce, 5, 1, 0},
        {"print-and-cut: busy for three tries, 1000 zero bytes before the IV", Variant::PrintAndCut, busyWhile3Reads, 5, 0, 4},
        {"print-and-cut: a zero byte starts the IV over", Variant::PrintAndCut, restartsOnZero, 2, 0, 1},
    };
    for (const SuccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ScriptedMachine machine(c.script);
        ASSERT_TRUE(Run(machine, c.variant));
        ASSERT_EQ(machine.secureFlags.back(), true);
        EXPECT_EQ(std::count(machine.secureFlags.begin(), machine.secureFlags.end(), true), 1);
        EXPECT_EQ(machine.ZeroBlocksBeforeIV(), c.zeroBlocksBeforeIV);
        EXPECT_EQ(m_sleeper->CountOf(1000ms), c.attemptPauses);
        EXPECT_EQ(m_sleeper->CountOf(500ms), c.synchronisePauses);

        // The bridge's IV has no zero byte; the service heard the machine's IV as it was sent.
        ASSERT_EQ(machine.bridgeIV.size(), 16u);
        EXPECT_EQ(std::count(machine.bridgeIV.begin(), machine.bridgeIV.end(), 0), 0);
        EXPECT_NE(RequestBody(kGenerate).find("<tessalyIV>" + Hex(c.script.iv) + "</tessalyIV>"), std::string::npos);
        const SoapMethods::MachineKeys keys = SoapMethods::DeriveMachineKeys(machine.bridgeIV, c.script.iv);
        ASSERT_EQ(machine.aesKeyPacket.size(), 96u);
        EXPECT_EQ(machine.MachineKey(), keys.machineKey);
        EXPECT_EQ(machine.BridgeIV(), keys.bridgeIV);

        ReferenceCtrStream machineReads(machine.MachineKey(), machine.MachineIV());
        ReferenceCtrStream machineWrites(machine.BridgeKey(), machine.BridgeIV());
        for (const size_t length : {1u, 255u, 1000u}) {
            const Bytes toMachine = reference::RandomBytes(length);
            int sent = static_cast<int>(length);
            const ByteBuffer encrypted = m_crypto->EncryptDataWithCTRKey(toMachine.data(), sent);
            ASSERT_TRUE(encrypted);
            EXPECT_EQ(machineReads.Apply(Bytes(encrypted.get(), encrypted.get() + sent)), toMachine);

            const Bytes fromMachine = reference::RandomBytes(length);
            const Bytes cipher = machineWrites.Apply(fromMachine);
            int received = static_cast<int>(length);
            const ByteBuffer plain = m_crypto->DecryptDataWithCTRKey(cipher.data(), received);
            ASSERT_TRUE(plain);
            EXPECT_EQ(Bytes(plain.get(), plain.get() + received), fromMachine);
        }
    }
}

struct FailureCase {
    const char* name;
    Variant variant;
    MachineScript script;
    // The service server's interposition for the case.
    std::function<void(InterposedServer&)> prepare;
    // The service methods each attempt reaches.
    std::vector<std::string> callsPerAttempt;
};

// Each fault fails every one of the ten attempts at its step and leaves the link plain.
TEST_F(DeviceSecureHandshakeTest, EachFaultLeavesTheLinkPlainAfterTenAttempts)
{
    const auto none = [](InterposedServer&) {};
    const auto failing = [](const std::string& method) {
        return [method](InterposedServer& server) { server.failing = method; };
    };
    // The wrapped keys open to 40 bytes: fewer than a key and an IV.
    const auto shortKeys = [](const std::string& method) {
        return [method](InterposedServer& server) {
            server.edits[method] = [](const std::string& answer) {
                const size_t start = answer.rfind("<string>");
                const std::string wrapped = Hex(ForBridge(reference::RandomBytes(40)));
                if (start != std::string::npos)
                    return answer.substr(0, start + 8) + wrapped + answer.substr(answer.find("</string>", start));
                return std::string("<validateMiravaAESKeyPacketResult>") + wrapped + "</validateMiravaAESKeyPacketResult>";
            };
        };
    };
    MachineScript neverSynchronised;
    neverSynchronised.syncRefusals = -1;
    MachineScript noIV;
    noIV.sendsIV = false;
    noIV.beforeIV = Bytes(5, 0);
    MachineScript shortPublicAnswer;
    shortPublicAnswer.publicAnswerLength = 63;
    MachineScript zeroTail;
    zeroTail.aesAnswerEndsInZeros = true;
    MachineScript zeroFirst;
    zeroFirst.aesAnswerStartsWithZero = true;
    MachineScript tooManyZeros;
    tooManyZeros.beforeIV = Bytes(DeviceSecureHandshake::kMaxIVZeroBytes + 1, 0);
    MachineScript zerosWithinIVs;
    for (int i = 0; i <= DeviceSecureHandshake::kMaxIVZeroBytes; ++i)
        zerosWithinIVs.beforeIV.insert(zerosWithinIVs.beforeIV.end(), {0x41, 0x42, 0x43, 0x44, 0x45, 0});

    const std::vector<FailureCase> cases = {
        {"machine never synchronised", Variant::HandheldDesigner, neverSynchronised, none, {}},
        {"the IV never comes", Variant::HandheldDesigner, noIV, none, {}},
        {"print-and-cut: 1001 zero bytes before the IV", Variant::PrintAndCut, tooManyZeros, none, {}},
        {"print-and-cut: more than 1000 zeros within false starts", Variant::PrintAndCut, zerosWithinIVs, none, {}},
        {"handheld: 1001 zero bytes before the IV", Variant::HandheldDesigner, tooManyZeros, none, {}},
        {"public-key answer one byte short", Variant::HandheldDesigner, shortPublicAnswer, none, {kGenerate}},
        {"AES-key answer ends in six zeros", Variant::HandheldDesigner, zeroTail, none, {kGenerate, kValidatePublic}},
        {"AES-key answer starts with zero", Variant::PrintAndCut, zeroFirst, none, {kGenerate, kValidatePublic}},
        {"public-key packet refused by the service", Variant::HandheldDesigner, {}, failing(kGenerate), {kGenerate}},
        {"public-key answer refused", Variant::HandheldDesigner, {}, failing(kValidatePublic), {kGenerate, kValidatePublic}},
        {"AES-key answer refused", Variant::HandheldDesigner, {}, failing(kValidateAES),
         {kGenerate, kValidatePublic, kValidateAES}},
        {"bridge keys too short", Variant::HandheldDesigner, {}, shortKeys(kValidatePublic), {kGenerate, kValidatePublic}},
        {"machine keys too short", Variant::PrintAndCut, {}, shortKeys(kValidateAES),
         {kGenerate, kValidatePublic, kValidateAES}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.prepare(*m_server);
        ScriptedMachine machine(c.script);
        EXPECT_FALSE(Run(machine, c.variant));
        EXPECT_EQ(std::count(machine.secureFlags.begin(), machine.secureFlags.end(), true), 0);
        EXPECT_FALSE(CtrStarted());
        std::vector<std::string> expectedCalls;
        for (int attempt = 0; attempt < DeviceSecureHandshake::kMaxAttempts; ++attempt)
            expectedCalls.insert(expectedCalls.end(), c.callsPerAttempt.begin(), c.callsPerAttempt.end());
        EXPECT_EQ(m_server->calls, expectedCalls);
        EXPECT_EQ(m_sleeper->CountOf(1000ms), DeviceSecureHandshake::kMaxAttempts - 1);
    }
}

// The print-and-cut machine is asked to synchronise a bounded number of times per attempt, every
// 500 ms.
TEST_F(DeviceSecureHandshakeTest, PrintAndCutSynchronisingIsBounded)
{
    // No service call comes: the pauses need not last.
    Fresh(0.0);
    MachineScript neverSynchronised;
    neverSynchronised.syncRefusals = -1;
    ScriptedMachine machine(neverSynchronised);
    EXPECT_FALSE(Run(machine, Variant::PrintAndCut));
    const int tries = DeviceSecureHandshake::kMaxAttempts * DeviceSecureHandshake::kMaxSynchroniseTries;
    EXPECT_EQ(machine.syncReads, tries);
    EXPECT_EQ(m_sleeper->CountOf(500ms), tries);
    EXPECT_EQ(machine.writes.size(), static_cast<size_t>(tries));
}

// A print-and-cut machine that stays silent while it is asked to synchronise ends the handshake
// after a few tries, without further attempts; one that only pauses (a job, a slow link) or refuses
// is asked on.
TEST_F(DeviceSecureHandshakeTest, PrintAndCutSilenceEndsTheHandshake)
{
    struct Case {
        const char* name;
        int refusals;
        int silences;
        bool secure;
        int syncReads;
    };
    const int silentTries = DeviceSecureHandshake::kMostSilentSynchroniseTries;
    const std::vector<Case> cases = {
        {"silent throughout", 0, -1, false, silentTries},
        {"silent after refusing", 2, -1, false, 2 + silentTries},
        {"silent for a while, then synchronised", 0, silentTries - 1, true, silentTries},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        MachineScript script;
        script.syncRefusals = c.refusals;
        script.syncSilences = c.silences;
        ScriptedMachine machine(script);
        EXPECT_EQ(Run(machine, Variant::PrintAndCut), c.secure);
        EXPECT_EQ(machine.syncReads, c.syncReads);
        EXPECT_EQ(m_sleeper->CountOf(1000ms), 0);
    }
}

// Cancelling (the caller clears `active`) or the machine closing during a step ends the handshake
// once that step returns: no further step, no further attempt, the link stays plain.
TEST_F(DeviceSecureHandshakeTest, CancellingDuringAServiceCallEndsAfterIt)
{
    struct Case {
        const char* name;
        std::string method;
        bool closes;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"cancelled during the third call", kValidateAES, false, {kGenerate, kValidatePublic, kValidateAES}},
        {"cancelled during the first call", kGenerate, false, {kGenerate}},
        {"machine closed during the second call", kValidatePublic, true, {kGenerate, kValidatePublic}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ScriptedMachine machine({});
        m_server->onCall = [&](const std::string& method) {
            if (method != c.method)
                return;
            if (c.closes)
                machine.open = false;
            else
                m_active = false;
        };
        EXPECT_FALSE(Run(machine, Variant::HandheldDesigner));
        EXPECT_EQ(m_server->calls, c.calls);
        EXPECT_EQ(std::count(machine.secureFlags.begin(), machine.secureFlags.end(), true), 0);
        EXPECT_FALSE(CtrStarted());
        EXPECT_TRUE(m_sleeper->Pauses().empty());
        // The service answered the call in progress in full.
        EXPECT_EQ(m_service->Requests().All().size(), c.calls.size());
    }
}

TEST_F(DeviceSecureHandshakeTest, NothingHappensWhenNotActiveOrClosed)
{
    ScriptedMachine machine({});
    m_active = false;
    EXPECT_FALSE(Run(machine, Variant::HandheldDesigner));
    m_active = true;
    machine.open = false;
    EXPECT_FALSE(Run(machine, Variant::PrintAndCut));
    EXPECT_TRUE(machine.writes.empty());
    EXPECT_EQ(machine.syncReads, 0);
    EXPECT_TRUE(m_server->calls.empty());
}

}  // namespace
