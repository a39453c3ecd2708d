/*
 * Runs the secure-mode handshake of ScriptedBrask against two counterparts: HandshakeMachine,
 * which plays the machine, and ServiceSimulator, a local service the device reaches through a
 * MacServer over the curl HTTP client. SetUp loads the development settings, empties the CA file
 * setting, installs a recording sleeper and the HTTP client, then builds the device with the
 * machine's responder and opens it. Each test sends the secure-mode request as a client message
 * and checks the service requests, the packets written, the announcements and, once the link is
 * sealed, which frames the machine could open. The machine's State is shared between the responder
 * and the test, each access taking its mutex.
 */
#include "ScriptedBrask.h"

#include "OpenSslReference.h"
#include "RecordingSleeper.h"
#include "ServiceCredentials.h"
#include "ServiceSimulator.h"
#include "TestPaths.h"

#include "mac/security/MacServer.h"
#include "platform/Platform.h"
#include "platform/linux/CurlHttpClient.h"
#include "shared/common/Settings.h"
#include "shared/security/SecuritySettings.h"

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>

namespace {

using Bytes = ScriptedBrask::Bytes;

const Bytes kStatusQuery = {0x04, 0x14, 0x00, 0x00, 0x00};

// The machine's side of the handshake and of the secure link, written from the machine's packets:
// the start and status exchanges, the key packet (the service's machine type, then 64 bytes)
// answered with 48 fresh bytes behind their count, and from then on AES-256-ECB under the SHA-256
// of that answer, as the simulated service derives the session key. Sealed packets are checked
// against the sealing the machine expects and answered sealed.
class HandshakeMachine {
public:
    // Shared by the responder and the test; every read or write takes mutex.
    struct State {
        std::mutex mutex;
        Bytes key;
        std::vector<Bytes> opened;  // the packets the machine found inside sealed frames
        int badFrames = 0;
        int zeroRepliesLeft = 0;  // sealed packets answered with zeros
        bool refuseKeyPacket = false;
    };

    static void Install(ScriptedBrask& machine, std::shared_ptr<State> state)
    {
        machine.SetResponder([state](ScriptedBrask& m, const Bytes& written) { Answer(*state, m, written); });
    }

private:
    static Bytes Seal(const Bytes& key, Bytes block)
    {
        // Pads the packet to 16 bytes with zeros and puts the low byte of the sum of bytes 0 to 14
        // in byte 15. For the status query that sum is 4 + 0x14 = 24.
        block.resize(16, 0);
        block[15] = static_cast<unsigned char>(std::accumulate(block.begin(), block.end() - 1, 0u));
        Bytes frame = {16};
        const Bytes cipher = reference::AesEcbEncrypt(key, block);
        frame.insert(frame.end(), cipher.begin(), cipher.end());
        return frame;
    }

    static void Answer(State& state, ScriptedBrask& m, const Bytes& written)
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // The start packet gets a 16-byte reply of 0x5A behind its count.
        if (written.size() == 5 && written[1] == 0xCF) {
            Bytes reply(17, 0x5A);
            reply[0] = 16;
            m.Feed(reply);
        } else if (written.size() == 5 && written[1] == 0xC3) {
            // A refusal answers with four bytes where five are expected.
            m.Feed(state.refuseKeyPacket ? Bytes{0x03, 0xC3, 0x00, 0x00} : Bytes{0x04, 0xC3, 0x00, 0x00, 0x00});
        } else if (written.size() == 65 && written[0] == 2) {
            Bytes reply = {48};
            const Bytes fresh = reference::RandomBytes(48);
            reply.insert(reply.end(), fresh.begin(), fresh.end());
            state.key = reference::Sha256(reply);
            m.Feed(reply);
        } else if (!state.key.empty() && written.size() == 17 && written[0] == 16) {
            OpenSealed(state, m, written);
        }
    }

    static void OpenSealed(State& state, ScriptedBrask& m, const Bytes& frame)
    {
        // ECB: the machine finds the packet by sealing each candidate the way it expects.
        const Bytes expected = Seal(state.key, kStatusQuery);
        // Any frame other than the sealed status query counts as bad and gets no answer.
        if (frame != expected) {
            ++state.badFrames;
            return;
        }
        state.opened.push_back(kStatusQuery);
        if (state.zeroRepliesLeft > 0) {
            --state.zeroRepliesLeft;
            // What the serial line makes of the machine's zeros.
            m.FeedResult(BraskDevice::kRestartHandshake);
            return;
        }
        // Byte 2 of the sealed answer is 0x2A, which the tests look for in the reports.
        m.Feed(Seal(state.key, {0x04, 0x14, 0x2A, 0x00, 0x00}));
    }
};

class BraskHandshakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error) &&
                    LoadSecuritySettings(Settings::Instance(), error))
            << error;
        Settings::Instance().Set(securitysettings::kCaFile, "");
        InstallProtocolSleeper(m_sleeper);
        Platform::Install<HttpClient>(std::make_shared<CurlHttpClient>());
        m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
        const ServiceEndpoint endpoint = ServiceEndpoint::FromSettings(Settings::Instance(), m_service->Host(), false);
        DriverServices services;
        // The device makes its server through this factory, always pointed at the simulator's
        // endpoint.
        services.makeServer = [endpoint] { return std::make_shared<MacServer>(endpoint); };
        services.credentials = MakeServiceCredentials();
        m_device = std::make_shared<ScriptedBrask>(services);
        m_device->SetDeviceIndex(3);
        m_device->m_deviceAddedSignal.connect([this](std::shared_ptr<Device>, int index, int status) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_announcements.emplace_back(index, status);
        });
        m_device->m_dataReadSignal.connect([this](std::shared_ptr<Device>, int, unsigned char* data, int len) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_reports.emplace_back(data, data + len);
        });
        // The responder goes in before Open, so every write the device makes is answered by the
        // machine.
        HandshakeMachine::Install(*m_device, m_machine);
        ASSERT_TRUE(m_device->Open());
    }
    void TearDown() override
    {
        m_device->Close();
        m_device->m_deviceAddedSignal.disconnect_all_slots();
        m_device->m_dataReadSignal.disconnect_all_slots();
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    void AskForSecureMode()
    {
        Bytes request = {0x01, 0xAB, 0xFF};
        m_device->ProcessMessage(request.data(), 3);
    }
    std::vector<std::pair<int, int>> Announcements()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_announcements;
    }
    std::vector<Bytes> Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

    std::shared_ptr<RecordingSleeper> m_sleeper = std::make_shared<RecordingSleeper>(0.05);
    std::unique_ptr<ServiceSimulator> m_service;
    std::shared_ptr<ScriptedBrask> m_device;
    std::shared_ptr<HandshakeMachine::State> m_machine = std::make_shared<HandshakeMachine::State>();
    std::mutex m_mutex;
    std::vector<std::pair<int, int>> m_announcements;
    std::vector<Bytes> m_reports;
};

TEST_F(BraskHandshakeTest, SecureModeRequestAgreesOnTheKeyWithTheServiceAndSealsPackets)
{
    AskForSecureMode();
    ASSERT_TRUE(m_device->GetHandshakeCompleted());
    EXPECT_EQ(Announcements(), (std::vector<std::pair<int, int>>{{3, 2}}));
    const auto requests = m_service->Requests().All();
    // The first request body carries the machine type element with 2, and the second a key
    // element.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("<vexaType>2</vexaType>"), std::string::npos);
    EXPECT_NE(requests[1].body.find("<solvaneKey>"), std::string::npos);
    const auto writes = m_device->Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 2), (Bytes{0x04, 0xCF}));
    EXPECT_EQ(writes[1], (Bytes{0x04, 0xC3, 0x00, 0x00, 0x00}));
    // Writes are the start packet, the status packet and the 65-byte key packet, in that order.
    EXPECT_EQ(writes[2].size(), 65u);

    Bytes status = kStatusQuery;
    // After the handshake, Write seals the status query, the machine opens it, and the sealed
    // answer comes back as one report.
    EXPECT_EQ(m_device->Write(status.data(), 5, nullptr, nullptr), 5);
    EXPECT_EQ(Reports(), (std::vector<Bytes>{{0x04, 0x14, 0x2A, 0x00, 0x00}}));
    std::lock_guard<std::mutex> lock(m_machine->mutex);
    EXPECT_EQ(m_machine->badFrames, 0);
    EXPECT_EQ(m_machine->opened.size(), 1u);
}

TEST_F(BraskHandshakeTest, MachineThatRefusesTheKeyPacketIsAnnouncedAsNotSecure)
{
    m_machine->refuseKeyPacket = true;
    AskForSecureMode();
    EXPECT_FALSE(m_device->GetHandshakeCompleted());
    // Three reconnects, each ending in the announcement of a machine without its secure link.
    EXPECT_EQ(Announcements(), (std::vector<std::pair<int, int>>(3, {3, 1})));
    // Four opens: the one in SetUp and three reconnects.
    EXPECT_EQ(m_device->Opens(), 4);
}

TEST_F(BraskHandshakeTest, FailedServiceLeavesTheMachineUnaskedAndUnannounced)
{
    m_service->Faults().Set(ServiceFault::Status500);
    // With the service failing, no packet is ever written and nothing is announced, yet the device
    // still reopens three times.
    AskForSecureMode();
    EXPECT_FALSE(m_device->GetHandshakeCompleted());
    EXPECT_TRUE(Announcements().empty());
    EXPECT_TRUE(m_device->Writes().empty());
    EXPECT_EQ(m_device->Opens(), 4);
}

TEST_F(BraskHandshakeTest, RawPacketAnsweredWithZerosGoesAgainAfterANewHandshake)
{
    AskForSecureMode();
    ASSERT_TRUE(m_device->GetHandshakeCompleted());
    // One zero answer makes the device report the error bytes, run a second handshake (two more
    // service requests and a second announcement) and send the packet again, which then gets the
    // sealed answer.
    m_machine->zeroRepliesLeft = 1;
    Bytes status = kStatusQuery;
    m_device->ProcessMessage(status.data(), 5);
    EXPECT_TRUE(m_device->GetHandshakeCompleted());
    EXPECT_EQ(Reports(), (std::vector<Bytes>{{'E', 'R', 0xFF, 0xFF, 0xFF}, {0x04, 0x14, 0x2A, 0x00, 0x00}}));
    EXPECT_EQ(Announcements(), (std::vector<std::pair<int, int>>{{3, 2}, {3, 2}}));
    EXPECT_EQ(m_service->Requests().All().size(), 4u);
    std::lock_guard<std::mutex> lock(m_machine->mutex);
    // No bad frames shows the retried packet was sealed with the new session key.
    EXPECT_EQ(m_machine->badFrames, 0);
}

}  // namespace
