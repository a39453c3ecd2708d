#include "Announcement.h"
#include "ClientLogin.h"
#include "ClientSession.h"
#include "DesignClient.h"
#include "MachineMessages.h"
#include "ServiceSimulator.h"
#include "SessionClient.h"
#include "SettledFootprint.h"
#include "SimulatedBridge.h"
#include "SoapText.h"
#include "TestPaths.h"
#include "WaitUntil.h"

#include "shared/common/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

constexpr auto kFrameTimeout = 60s;
// Long enough for ten handshake attempts that each wait out the bridge's service time-out, on a
// loaded machine under a sanitizer.
constexpr auto kServiceCallsTimeout = 180s;
constexpr uint32_t kUser = 7;
// The bridge waits ten seconds of protocol time for the service, and never less than two seconds
// of real time; at this scale that is the two seconds. A slow answer comes well after them.
constexpr const char* kTimeScale = "0.1";
constexpr auto kBeyondTheServiceTimeout = 5s;

const Bytes kPong{0xFF, 'V'};
const Bytes kPlainPong{0x07, 0x00, 0x00, 0x00, 0xFF, 'V', 0xFF};

// How the web service fails, on every call until it is switched off.
struct FaultCase {
    const char* name;
    ServiceFault fault;
    std::chrono::milliseconds delay;
};

const FaultCase kFaults[] = {
    {"status 500", ServiceFault::Status500, 0ms},
    {"garbled answer", ServiceFault::Garbled, 0ms},
    {"answer after the time-out", ServiceFault::Slow, kBeyondTheServiceTimeout},
    {"no answer", ServiceFault::NoAnswer, 0ms},
};

// The bridge as the design client starts it, on the simulated web service, which may already be
// failing when the bridge starts; protocol time scaled down.
class ServiceFaultTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error)) << error;
    }

    void StartBridge(const FaultCase* atStart = nullptr)
    {
        m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
        ASSERT_GT(m_service->Port(), 0);
        if (atStart != nullptr)
            m_service->Faults().Set(atStart->fault, atStart->delay);
        m_bridge = std::make_unique<SimulatedBridge>();
        SimulatedBridge::Options options;
        options.startedBy = "0";
        options.serviceHost = m_service->Host();
        options.settings = {{"time.scale", kTimeScale}};
        std::string error;
        ASSERT_TRUE(m_bridge->Start(options, error)) << error;
    }

    void LogInFreshClient()
    {
        m_client = std::make_unique<SessionClient>(kFrameTimeout);
        ASSERT_TRUE(m_client->Connect(m_bridge->Port()));
        ASSERT_TRUE(m_client->LogIn(kUser));
    }

    void TakeIdleFootprint() { m_idle = settledfootprint::Take(m_bridge->Process().Pid()); }

    void Inject(const FaultCase& c) { m_service->Faults().Set(c.fault, c.delay); }
    void SwitchFaultOff() { m_service->Faults().Set(ServiceFault::None); }

    // The requests for this SOAP method the service received since its log was last cleared.
    std::vector<RecordedRequest> Calls(const std::string& method) const
    {
        std::vector<RecordedRequest> found;
        const std::string action = "/" + method + "\"";
        for (const auto& request : m_service->Requests().All()) {
            const std::string header = request.Header("SOAPAction");
            if (header.size() >= action.size() && header.compare(header.size() - action.size(), action.size(), action) == 0)
                found.push_back(request);
        }
        return found;
    }

    // Waits for the service to have received this many calls of the method.
    bool WaitForCalls(const std::string& method, size_t count) const
    {
        return WaitUntil([&] { return Calls(method).size() >= count; }, kServiceCallsTimeout, 5ms);
    }

    // Sends a ping through the session and reads up to its answer; the bodies before it, or nothing
    // when the answer did not come. Everything the client sent before has been dispatched then.
    std::optional<std::vector<Bytes>> BodiesUntilPong()
    {
        if (!m_client->SendControl("ping"))
            return std::nullopt;
        std::vector<Bytes> bodies;
        for (auto body = m_client->NextBody(); body; body = m_client->NextBody()) {
            if (*body == kPong)
                return bodies;
            bodies.push_back(*body);
        }
        return std::nullopt;
    }

    // Reads announcements until one satisfies `wanted`; it, or nothing when a frame did not come.
    std::optional<Announcement> ReadAnnouncementUntil(const std::function<bool(const Announcement&)>& wanted,
                                                      std::vector<Announcement>* seen = nullptr)
    {
        for (auto body = m_client->NextBody(); body; body = m_client->NextBody()) {
            const auto announcement = Announcement::Parse(body->data(), body->size(), true);
            if (!announcement)
                continue;
            if (seen != nullptr)
                seen->push_back(*announcement);
            if (wanted(*announcement))
                return announcement;
        }
        return std::nullopt;
    }

    // What must hold after every fault: the bridge runs, serves its client, and holds what it held
    // before.
    void ExpectServedAndSettled()
    {
        ASSERT_TRUE(m_bridge->Process().Running());
        ASSERT_TRUE(m_client->WaitForDispatch());
        EXPECT_TRUE(settledfootprint::BackTo(m_bridge->Process().Pid(), m_idle));
    }

    std::unique_ptr<ServiceSimulator> m_service;
    std::unique_ptr<SimulatedBridge> m_bridge;
    std::unique_ptr<SessionClient> m_client;
    BridgeFootprint m_idle;
};

// The service fails the client's login: the client hears nothing (neither an answer nor the
// unavailable notice: the service said nothing the bridge can pass on), stays plain, and logs in
// on the same connection once the service is back.
TEST_F(ServiceFaultTest, FailedLoginIsNotAnsweredAndTheSameClientLogsInAfterwards)
{
    StartBridge();
    LogInFreshClient();
    TakeIdleFootprint();
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.name);
        m_client->Close();
        m_client = std::make_unique<SessionClient>(kFrameTimeout);
        ASSERT_TRUE(m_client->Connect(m_bridge->Port()));
        m_service->Requests().Clear();
        Inject(c);

        DesignClient& connection = m_client->Connection();
        ClientSession refused(ClientSession::RandomBlob());
        ASSERT_TRUE(connection.SendControl("A", refused.AuthenticationArguments(kUser)));
        ASSERT_TRUE(connection.SendControl("ping"));
        const auto reply = connection.ReadFrame(kFrameTimeout);
        ASSERT_TRUE(reply);
        EXPECT_EQ(clientframing::Hex(*reply), clientframing::Hex(kPlainPong)) << "the failed login was answered";
        EXPECT_EQ(Calls("validateBridgeUser").size(), 1u);

        SwitchFaultOff();
        ASSERT_TRUE(m_client->LogIn(kUser));
        ExpectServedAndSettled();
    }
}

// The client leaves while the bridge waits on the service for its login, and the answer comes after
// it left (or never): none of it may reach the next client, which connects plain and logs in with
// its own key.
TEST_F(ServiceFaultTest, LoginOfADepartedClientReachesNoOneAndTheNextClientLogsIn)
{
    const FaultCase departures[] = {
        {"answer after the client left", ServiceFault::Slow, 1000ms},
        {"no answer", ServiceFault::NoAnswer, 0ms},
    };
    StartBridge();
    LogInFreshClient();
    TakeIdleFootprint();
    for (const FaultCase& c : departures) {
        SCOPED_TRACE(c.name);
        m_client->Close();
        m_service->Requests().Clear();
        Inject(c);
        {
            DesignClient departing;
            ASSERT_TRUE(departing.ConnectTo(m_bridge->Port()));
            ClientSession session(ClientSession::RandomBlob());
            ASSERT_TRUE(departing.SendControl("A", session.AuthenticationArguments(kUser)));
            ASSERT_TRUE(WaitForCalls("validateBridgeUser", 1));
        }
        SwitchFaultOff();

        // A plain ping answered plain: the bridge took no session from the departed client's login.
        m_client = std::make_unique<SessionClient>(kFrameTimeout);
        ASSERT_TRUE(m_client->Connect(m_bridge->Port()));
        ASSERT_TRUE(m_client->LogIn(kUser + 1));
        const auto early = BodiesUntilPong();
        ASSERT_TRUE(early);
        for (const Bytes& body : *early)
            ADD_FAILURE() << "came before the next client's first ping: " << clientframing::Hex(body);
        EXPECT_TRUE(settledfootprint::BackTo(m_bridge->Process().Pid(), m_idle));
    }
}

// The bridge's hello fails, at start and again on the client's logout: the bridge starts and
// serves all the same, and once the service is back a client logs in, with the bridge number the
// bridge has not yet been given.
TEST_F(ServiceFaultTest, FailedHelloLeavesTheBridgeServingAndTheLoginWorksOnceTheServiceIsBack)
{
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.name);
        StartBridge(&c);
        if (HasFatalFailure())
            return;
        DesignClient early;
        // The hello runs before the main loop takes its first message: after the pong it is done.
        ASSERT_TRUE(early.ConnectTo(m_bridge->Port()));
        ASSERT_TRUE(early.SendControl("ping"));
        const auto pong = early.ReadFrame(kFrameTimeout);
        ASSERT_TRUE(pong);
        EXPECT_EQ(clientframing::Hex(*pong), clientframing::Hex(kPlainPong));
        early.Close();
        EXPECT_EQ(Calls("bridgeHello").size(), 1u);

        SwitchFaultOff();
        LogInFreshClient();
        const auto validations = Calls("validateBridgeUser");
        ASSERT_EQ(validations.size(), 1u);
        EXPECT_EQ(soaptext::Element(validations[0].body, "bridgeID"), "-1");
        TakeIdleFootprint();

        // Logging out says hello again, into the failing service.
        Inject(c);
        ASSERT_TRUE(m_client->SendControl("U"));
        ASSERT_TRUE(m_client->Connection().SendControl("ping"));
        const auto reply = m_client->Connection().ReadFrame(kFrameTimeout);
        ASSERT_TRUE(reply);
        EXPECT_EQ(clientframing::Hex(*reply), clientframing::Hex(kPlainPong));
        EXPECT_EQ(Calls("bridgeHello").size(), 2u);

        SwitchFaultOff();
        m_client->Close();
        LogInFreshClient();
        ExpectServedAndSettled();
        m_client.reset();
        m_bridge.reset();
        m_service.reset();
    }
}

// The draw messages as the client tool builds them; the paths here are far below their bound.
Bytes CutterDrawMessage(const std::string& path) { return *MachineMessages::Draw(path); }
Bytes PrintAndCutDrawMessage(const std::string& path) { return *MachineMessages::PrintAndCutDraw(path); }

constexpr uint8_t kSecureStatus = 2;
constexpr uint8_t kHandshakeFailedStatus = 1;

// A machine whose secure link is keyed through the web service.
struct Machine {
    const char* name;
    const char* plug;
    const char* unplug;
    const char* record;
    uint8_t announcedType;
    // The service method each handshake attempt calls first, and how many attempts the bridge makes.
    const char* firstServiceCall;
    size_t attempts;
    Bytes (*drawMessage)(const std::string& path);
    // The statuses the machine is announced with when its handshake fails on this fault.
    std::vector<uint8_t> (*announcedAfterFailure)(ServiceFault fault);
};

void PrintTo(const Machine& machine, std::ostream* out) { *out << machine.name; }

const Machine kMachines[] = {
    // The serial cutter is announced only once secure: a failed handshake leaves it unannounced.
    {"SerialCutter", "plug vexa 20 3 0", "unplug vexa", "vexa-record", Announcement::kSerialCutterType,
     "requestSolvaneKey", 10, CutterDrawMessage, [](ServiceFault) { return std::vector<uint8_t>{}; }},
    // The second-generation cutter tells of a handshake that failed after the service handed out a
    // key packet (a garbled answer reads as an empty packet); without one it says nothing.
    {"SecondGenerationCutter", "plug brask 3 7", "unplug brask", "brask-record", Announcement::kSerialCutterType,
     "requestSolvaneKey", 3, CutterDrawMessage,
     [](ServiceFault fault) {
         return fault == ServiceFault::Garbled ? std::vector<uint8_t>(3, kHandshakeFailedStatus) : std::vector<uint8_t>{};
     }},
    // The print-and-cut machine is always announced after its handshake, as not secure when it failed.
    {"PrintAndCut", "plug mirava serial 3", "unplug mirava serial", "mirava-record serial",
     Announcement::kPrintAndCutType, "generatePublicKeyPacket", 10, PrintAndCutDrawMessage,
     [](ServiceFault) { return std::vector<uint8_t>{kHandshakeFailedStatus}; }},
};

const std::string kSquare = "M0 0 L10 0 L10 10 L0 10 L0 0";

// A secure machine plugged in beside the logged-in client; each fault hits its handshake when it
// is plugged in again.
class MachineHandshakeFaultTest : public ServiceFaultTest, public testing::WithParamInterface<Machine> {
protected:
    void SetUp() override
    {
        StartBridge();
        if (HasFatalFailure())
            return;
        LogInFreshClient();
    }

    std::optional<Announcement> PlugSecure()
    {
        EXPECT_EQ(m_bridge->Control().Command(GetParam().plug), "ok");
        const uint8_t type = GetParam().announcedType;
        auto secured = ReadAnnouncementUntil([type](const Announcement& a) {
            return a.kind == Announcement::Kind::Added && a.type == type && a.status == kSecureStatus;
        });
        if (secured)
            m_index = secured->deviceIndex;
        return secured;
    }

    bool Unplug()
    {
        EXPECT_EQ(m_bridge->Control().Command(GetParam().unplug), "ok");
        const uint8_t index = m_index;
        return ReadAnnouncementUntil([index](const Announcement& a) {
                   return a.kind == Announcement::Kind::Removed && a.deviceIndex == index;
               }).has_value();
    }

    std::vector<std::string> Record()
    {
        std::string status;
        auto lines = m_bridge->Control().CommandLines(GetParam().record, status);
        EXPECT_EQ(status.rfind("ok ", 0), 0u) << status;
        return lines;
    }

    // Cuts the square to its end; false when the job did not succeed.
    bool CutSquare()
    {
        if (!m_client->SendToDevice(m_index, GetParam().drawMessage(kSquare)))
            return false;
        Bytes done{m_index, 3, 0, 0, 0, 8, 0, 0, 0, 0x48, 0, 0, 0, 1, 0, 0, 0};
        Bytes failed = done;
        failed[13] = 0;
        done = m_client->Padded(done);
        failed = m_client->Padded(failed);
        for (auto body = m_client->NextBody(); body; body = m_client->NextBody()) {
            if (*body == done)
                return true;
            if (*body == failed)
                return false;
        }
        return false;
    }

    // The last cut commands the machine took, once they are `expected` (the bridge may report the
    // job done before the machine has read the last command), or as they stand after the frame time-out.
    std::vector<std::string> LastCutsOnceEqual(const std::vector<std::string>& expected)
    {
        std::vector<std::string> record;
        WaitUntil(
            [&] {
                record = Record();
                if (record.size() > expected.size())
                    record.erase(record.begin(), record.end() - static_cast<std::ptrdiff_t>(expected.size()));
                return record == expected;
            },
            kFrameTimeout, 10ms);
        return record;
    }

    uint8_t m_index = 0;
};

TEST_P(MachineHandshakeFaultTest, FailedHandshakeIsToldAsTheProtocolSaysAndTheReplugCutsSecurely)
{
    const Machine& machine = GetParam();
    ASSERT_TRUE(PlugSecure());
    const size_t before = Record().size();
    ASSERT_TRUE(CutSquare());
    const auto record = Record();
    ASSERT_GT(record.size(), before);
    const std::vector<std::string> square(record.begin() + static_cast<std::ptrdiff_t>(before), record.end());
    for (const std::string& cut : square)
        EXPECT_EQ(cut.substr(cut.rfind(' ') + 1), "secure") << cut;
    TakeIdleFootprint();

    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.name);
        Inject(c);
        ASSERT_TRUE(Unplug());
        m_service->Requests().Clear();
        ASSERT_EQ(m_bridge->Control().Command(machine.plug), "ok");
        ASSERT_TRUE(WaitForCalls(machine.firstServiceCall, machine.attempts));
        const auto bodies = BodiesUntilPong();
        ASSERT_TRUE(bodies) << "the bridge did not answer after the failed handshake";
        std::vector<uint8_t> statuses;
        for (const Bytes& body : *bodies) {
            const auto a = Announcement::Parse(body.data(), body.size(), true);
            if (a && a->kind == Announcement::Kind::Added && a->type == machine.announcedType) {
                statuses.push_back(a->status);
                m_index = a->deviceIndex;
            } else if (a && a->kind == Announcement::Kind::UsbConnect) {
                m_index = a->deviceIndex;
            }
        }
        EXPECT_EQ(statuses, machine.announcedAfterFailure(c.fault));
        EXPECT_EQ(Calls(machine.firstServiceCall).size(), machine.attempts) << "handshake attempts";
        ASSERT_TRUE(m_bridge->Process().Running());

        SwitchFaultOff();
        ASSERT_TRUE(Unplug());
        ASSERT_TRUE(PlugSecure());
        ASSERT_TRUE(CutSquare());
        EXPECT_EQ(LastCutsOnceEqual(square), square);
        ExpectServedAndSettled();
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, MachineHandshakeFaultTest, testing::ValuesIn(kMachines),
                         [](const testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

}  // namespace
