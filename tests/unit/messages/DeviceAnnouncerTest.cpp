/*
 * Checks how DeviceAnnouncer turns a DeviceManager's connect, added and removed signals into
 * frames for the design client. The fixture wires those signals to an announcer whose channel
 * reads three atomic switches (client active, authenticated, stopped) and records each sent body
 * already framed, so tests compare whole byte vectors built by hand. Machines are plugged through
 * a DriverFactory of SimulatedDrivers whose scripts fix the version data they report. When no
 * client, or no authenticated one, is listening, the announcer keeps pending connect and device
 * lists; ProcessPendingDevices replays them and HoldBackForNextClient fills them, and most tests
 * check those lists along with what was sent.
 */
#include "shared/devices/DeviceManager.h"
#include "shared/devices/DriverFactory.h"
#include "shared/devices/detection/VexaPresence.h"
#include "mac/detection/MachineDetectors.h"
#include "shared/link/FrameCodec.h"
#include "shared/messages/DeviceAnnouncer.h"
#include "mac/simulation/SimulatedDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<unsigned char>;

// The announcements as they go to a client that has not authenticated: framed plain.
Frame ConnectFrame(int deviceIndex, int reportedType, int hardwareVersion)
{
    // framecodec::Frame puts a four-byte little-endian length in front that counts the whole
    // frame, so index 3, type 1, hardware 99 give a frame starting 10, 0, 0, 0.
    return framecodec::Frame(DeviceAnnouncer::ConnectBody(deviceIndex, reportedType, hardwareVersion));
}
Frame RemovalFrame(int value)
{
    // The removal value is sent as one byte, keeping only its low eight bits.
    return framecodec::Frame(DeviceAnnouncer::RemovalBody(value));
}
Frame AddTextFrame(int deviceIndex, int status, int hardwareVersion, const std::string& version)
{
    // Text announcements are only built for Device::Mirava here, so the helper fixes that type and
    // takes the rest from the caller.
    return framecodec::Frame(DeviceAnnouncer::AddTextBody(deviceIndex, Device::Mirava, status, hardwareVersion, version));
}

// Presence check that always answers false, handed to MakeMachineDetectors when the fixture builds
// its manager.
class NoVexa : public VexaPresence {
public:
    bool IsVexaAttached() override { return false; }
};

// A manager whose machines come from scripted drivers (its detectors are never started) and an
// announcer whose client link is a switch and a list of sent frames.
class AnnouncerFixture : public testing::Test {
protected:
    // Each call replaces m_announcer, and the signal handlers look m_announcer up only when they
    // fire, so events after the call reach the new announcer. The channel's queries read the
    // atomic switches at the moment the announcer asks, which lets a test flip them between
    // events.
    void MakeAnnouncer(bool startedFromSync)
    {
        DeviceAnnouncer::Channel channel;
        channel.clientActive = [this] { return m_active.load(); };
        channel.authenticated = [this] { return m_authenticated.load(); };
        channel.stopped = [this] { return m_stopped.load(); };
        // Stores each body framed, so entries compare directly with ConnectFrame, Fixed and Text;
        // the mutex is the one TakeSent locks.
        channel.send = [this](const unsigned char* body, int length) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back(framecodec::Frame(body, static_cast<size_t>(length)));
        };
        m_announcer = std::make_unique<DeviceAnnouncer>(startedFromSync, std::move(channel));
        m_manager->m_usbConnectAddedSignal.connect(
            [this](DeviceManager::Pointer m, int index) { m_announcer->USBConnectAdded(m, index); });
        m_manager->m_deviceAddedSignal.connect(
            [this](DeviceManager::Pointer m, int index, int status) { m_announcer->DeviceAdded(m, index, status); });
        m_manager->m_deviceRemovedSignal.connect(
            [this](DeviceManager::Pointer m, int index) { m_announcer->DeviceRemoved(m, index); });
    }

    // Tests that need an announcer with startedFromSync set call MakeAnnouncer(true) again in
    // their body.
    void SetUp() override { MakeAnnouncer(false); }

    // Registers a machine as a plug event would; returns its index.
    int Plug(Device::DeviceType type, const std::string& id, SimulatedDriverScript script = {})
    {
        // The factory is keyed by driver type and a BraskHid machine is driven by a Brask driver,
        // so the creator is registered under Brask while the manager is still told BraskHid.
        const Device::DeviceType driverType = type == Device::BraskHid ? Device::Brask : type;
        // The script is copied into the creator, so every driver it makes for this type reports
        // the same versions.
        m_factory->Register(driverType, [driverType, script](const char* deviceId, const DriverServices&) {
            return std::make_shared<SimulatedDriver>(driverType, deviceId, script);
        });
        // Adding the device fires the manager's signals, which reach the announcer before Plug
        // returns; the index is then looked up by id, and the tests expect the first plugged
        // machine to get 0.
        m_manager->AddDevice(id.c_str(), type, false, 0);
        return m_manager->GetDevice(id.c_str());
    }

    std::shared_ptr<SimulatedDriver> Driver(int index)
    {
        // Yields null when the machine at that index is not a SimulatedDriver.
        return std::dynamic_pointer_cast<SimulatedDriver>(m_manager->GetDevice(index));
    }

    std::vector<Frame> TakeSent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moves the list out under the lock and then clears it, because a moved-from vector is
        // only guaranteed valid, not empty.
        auto sent = std::move(m_sent);
        m_sent.clear();
        return sent;
    }

    // Shared with the manager, so the creators registered by Plug decide which driver the manager
    // builds.
    std::shared_ptr<DriverFactory> m_factory = std::make_shared<DriverFactory>();
    std::shared_ptr<DeviceManager> m_manager = std::make_shared<DeviceManager>(m_factory, MakeMachineDetectors(std::make_shared<NoVexa>()));
    std::unique_ptr<DeviceAnnouncer> m_announcer;
    // The three switches read by the channel: a client is connected, it has authenticated, the
    // announcer is stopped; all start false.
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_authenticated{false};
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    // Frames in the order they were sent, guarded by m_mutex.
    std::vector<Frame> m_sent;
};

// Expected fixed-size add notice of 13 bytes: length 13 and three zero bytes, 0xFF, 'D', then
// index, type, status, hardware version, major and minor, and a closing 0xFF; each value keeps
// only its low byte.
Frame Fixed(int index, int type, int status, int hardware, int major, int minor)
{
    return {13, 0, 0, 0, 0xFF, 'D', static_cast<unsigned char>(index), static_cast<unsigned char>(type),
            static_cast<unsigned char>(status), static_cast<unsigned char>(hardware), static_cast<unsigned char>(major),
            static_cast<unsigned char>(minor), 0xFF};
}

// Expected text add notice: the framing takes 11 bytes, the type byte is 2 and the version text
// fills bytes 10 onward, so Text(0, 7, 3, "1.23") is 15 bytes with 15 in byte 0. Only byte 0 of
// the length is written, which holds for texts of up to 244 characters.
Frame Text(int index, int status, int hardware, const std::string& text)
{
    Frame frame(11 + text.size(), 0);
    frame[0] = static_cast<unsigned char>(frame.size());
    frame[4] = 0xFF;
    frame[5] = 'D';
    frame[6] = static_cast<unsigned char>(index);
    frame[7] = 2;
    frame[8] = static_cast<unsigned char>(status);
    frame[9] = static_cast<unsigned char>(hardware);
    for (std::size_t i = 0; i < text.size(); ++i)
        frame[10 + i] = static_cast<unsigned char>(text[i]);
    frame.back() = 0xFF;
    return frame;
}

// Index, type, hardware version and removal value each go out as their low byte: -2 becomes 0xFE,
// and 259, which is 0x103, becomes 3.
TEST(DeviceAnnouncerFrames, ConnectAndRemovalFramesCarryLowBytes)
{
    EXPECT_EQ(ConnectFrame(3, 1, 99), Frame({10, 0, 0, 0, 0xFF, 'U', 3, 1, 99, 0xFF}));
    EXPECT_EQ(RemovalFrame(-2), Frame({8, 0, 0, 0, 0xFF, 'X', 0xFE, 0xFF}));
    EXPECT_EQ(RemovalFrame(259), Frame({8, 0, 0, 0, 0xFF, 'X', 3, 0xFF}));
}

// 300 characters are cut to 127, so the frame is 11 + 127 = 138 bytes and the closing 0xFF follows
// the last kept character.
TEST(DeviceAnnouncerFrames, VersionTextIsCutTo127Characters)
{
    const std::string longText(300, 'v');
    const Frame frame = AddTextFrame(0, 0, 1, longText);
    ASSERT_EQ(frame.size(), 11u + 127u);
    EXPECT_EQ(frame[0], 138);
    EXPECT_EQ(frame.back(), 0xFF);
    EXPECT_EQ(frame[frame.size() - 2], 'v');
}

// One row of the add-notice table: the machine to plug, its driver script, whether the announcer
// has startedFromSync, and the single frame SendAddDevice must send.
struct AddCase {
    const char* name;
    Device::DeviceType type;
    const char* id;
    SimulatedDriverScript script;
    bool startedFromSync;
    Frame expected;  // index 0, announced with status 7
};

// Script for a machine that reports a major and minor version number, as the cutters in the table
// do.
SimulatedDriverScript CutterVersion(unsigned char major, unsigned char minor)
{
    SimulatedDriverScript script;
    script.majorVersion = major;
    script.minorVersion = minor;
    return script;
}

// text is the version the driver reports up front; read is what it returns when asked to read its
// version, which the MiravaAsked row shows the announcer does when text is empty.
SimulatedDriverScript TextVersion(const std::string& text, const std::string& read = "")
{
    SimulatedDriverScript script;
    script.versionText = text;
    script.readVersionText = read;
    return script;
}

class AddAnnouncement : public AnnouncerFixture, public testing::WithParamInterface<AddCase> {};

// Re-creates the announcer with the row's flag, plugs the machine as index 0, turns the client on
// and drops anything sent during the plug, so only the one SendAddDevice with status 7 is checked.
TEST_P(AddAnnouncement, FollowsTheTypeRules)
{
    const AddCase& c = GetParam();
    MakeAnnouncer(c.startedFromSync);
    ASSERT_EQ(Plug(c.type, c.id, c.script), 0);
    m_active = true;
    TakeSent();
    m_announcer->SendAddDevice(m_manager, 0, 7);
    const auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.expected);
    // The machine keeps the hardware version it was announced with (98 is only the frame's).
    if (c.expected[9] != 98) {
        EXPECT_EQ(m_manager->GetDevice(0)->GetHardwareVersion(), c.expected[9]);
    }
}

// Wandra goes out as type 0, hardware 1, version 1.0; Vexa as type 1, hardware 99, but with status
// 0 and version 1.0 when its major is 0 or its version is 1.0; MiravaHid as type 3 with hardware
// 1, 2 or 3 by the pid in its id; Brask as type 1, hardware 9, and without a version as status 0,
// version 0.1. Mirava sends text with hardware 3, 2 or 1 by pid, 98 with no text at all, and with
// startedFromSync the fixed text 0114 and hardware 3 instead of what it would read.
INSTANTIATE_TEST_SUITE_P(
    Types, AddAnnouncement,
    testing::Values(
        AddCase{"Wandra", Device::Wandra, "hid\\vid_20d3&pid_0001", {}, false, Fixed(0, 0, 7, 1, 1, 0)},
        AddCase{"VexaOneZero", Device::Vexa, "Vexa", CutterVersion(1, 0), false, Fixed(0, 1, 0, 99, 1, 0)},
        AddCase{"VexaNoMajor", Device::Vexa, "Vexa", CutterVersion(0, 4), false, Fixed(0, 1, 0, 99, 1, 0)},
        AddCase{"VexaVersioned", Device::Vexa, "Vexa", CutterVersion(2, 3), false, Fixed(0, 1, 7, 99, 2, 3)},
        AddCase{"MiravaHid0002", Device::MiravaHid, "hid\\vid_20d3&pid_0002", {}, false, Fixed(0, 3, 7, 1, 1, 0)},
        AddCase{"MiravaHid0004", Device::MiravaHid, "hid\\vid_20d3&pid_0004", {}, false, Fixed(0, 3, 7, 2, 1, 0)},
        AddCase{"MiravaHidOther", Device::MiravaHid, "hid\\vid_20d3&pid_0006", {}, false, Fixed(0, 3, 7, 3, 1, 0)},
        AddCase{"BraskNoVersion", Device::Brask, "usb\\vid_20d3&pid_0009", {}, false, Fixed(0, 1, 0, 9, 0, 1)},
        AddCase{"BraskVersioned", Device::Brask, "usb\\vid_20d3&pid_0009", CutterVersion(1, 2), false,
                Fixed(0, 1, 7, 9, 1, 2)},
        AddCase{"BraskFromBootLoader", Device::BraskHid, "usb\\vid_20d3&pid_0009", CutterVersion(0, 5), false,
                Fixed(0, 1, 7, 9, 0, 5)},
        AddCase{"Mirava0007", Device::Mirava, "usb\\vid_20d3&pid_0007", TextVersion("1.23"), false,
                Text(0, 7, 3, "1.23")},
        AddCase{"Mirava0005", Device::Mirava, "usb\\vid_20d3&pid_0005", TextVersion("2.0"), false,
                Text(0, 7, 2, "2.0")},
        AddCase{"MiravaOther", Device::Mirava, "usb\\vid_20d3&pid_0003", TextVersion("3"), false,
                Text(0, 7, 1, "3")},
        AddCase{"MiravaAsked", Device::Mirava, "usb\\vid_20d3&pid_0003", TextVersion("", "4.5"), false,
                Text(0, 7, 1, "4.5")},
        AddCase{"MiravaSilent", Device::Mirava, "usb\\vid_20d3&pid_0007", TextVersion("", ""), false,
                Text(0, 7, 98, "")},
        AddCase{"MiravaStartedFromSync", Device::Mirava, "usb\\vid_20d3&pid_0007", TextVersion("", "9.9"), true,
                Text(0, 7, 3, "0114")}),
    [](const testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

// The first announcement of a Brask without a version leaves the driver reporting one, so the
// second goes out with status 7 and version 0.1, where the BraskNoVersion row, a first
// announcement, gets status 0.
TEST_F(AnnouncerFixture, BraskWithoutVersionKeepsTheStandInVersion)
{
    Plug(Device::Brask, "usb\\vid_20d3&pid_0009");
    m_active = true;
    m_announcer->SendAddDevice(m_manager, 0, 7);
    EXPECT_TRUE(Driver(0)->GetHasVersion());
    TakeSent();
    m_announcer->SendAddDevice(m_manager, 0, 7);
    EXPECT_EQ(TakeSent(), std::vector<Frame>({Fixed(0, 1, 7, 9, 0, 1)}));
}

// The driver would answer "1", but with startedFromSync the announcer never calls ReadVersion.
TEST_F(AnnouncerFixture, StartedFromSyncNeverAsksTheMachineForItsVersion)
{
    MakeAnnouncer(true);
    Plug(Device::Mirava, "usb\\vid_20d3&pid_0003", TextVersion("", "1"));
    m_active = true;
    m_announcer->SendAddDevice(m_manager, 0, 0);
    EXPECT_EQ(Driver(0)->ReadVersionCalls(), 0);
}

// Without a client nothing is sent and the index enters both pending lists.
TEST_F(AnnouncerFixture, EventsWithoutClientAreReplayedWithStatusTwo)
{
    const int index = Plug(Device::Wandra, "usb\\vid_20d3&pid_000c");
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(m_announcer->PendingConnects(), std::vector<int32_t>({index}));
    EXPECT_EQ(m_announcer->PendingDevices(), std::vector<int32_t>({index}));

    m_active = true;
    // The replay sends the connect notice, then the add notice with status 2; the Wandra's
    // hardware version is still 0 when its connect notice is built.
    m_announcer->ProcessPendingDevices(m_manager);
    EXPECT_EQ(TakeSent(), std::vector<Frame>({ConnectFrame(0, 0, 0), Fixed(0, 0, 2, 1, 1, 0)}));
    // Replaying does not empty the lists; the notice now carries the version set by the announcement.
    m_announcer->ProcessPendingDevices(m_manager);
    EXPECT_EQ(TakeSent(), std::vector<Frame>({ConnectFrame(0, 0, 1), Fixed(0, 0, 2, 1, 1, 0)}));
}

// Removing index 0 while no client is connected takes it out of both lists, so only the Brask at
// index 1 is replayed, with status 0 and version 0.1 as a Brask without a version.
TEST_F(AnnouncerFixture, RemovalWithoutClientDropsTheMachineFromTheReplay)
{
    Plug(Device::Wandra, "usb\\vid_20d3&pid_000c");
    Plug(Device::Brask, "usb\\vid_20d3&pid_0009");
    m_manager->DeviceRemoved(const_cast<char*>("usb\\vid_20d3&pid_000c"), Device::Wandra);
    EXPECT_EQ(m_announcer->PendingConnects(), std::vector<int32_t>({1}));
    EXPECT_EQ(m_announcer->PendingDevices(), std::vector<int32_t>({1}));
    m_active = true;
    m_announcer->ProcessPendingDevices(m_manager);
    EXPECT_EQ(TakeSent(), std::vector<Frame>({ConnectFrame(1, 1, 9), Fixed(1, 1, 0, 9, 0, 1)}));
}

// The Wandra entered the pending lists when it was plugged without a client; removing it while a
// client is connected sends the removal frame but leaves it listed.
TEST_F(AnnouncerFixture, RemovalWithClientIsSentAndKeepsThePendingEntries)
{
    Plug(Device::Wandra, "usb\\vid_20d3&pid_000c");
    m_active = true;
    m_manager->DeviceRemoved(const_cast<char*>("usb\\vid_20d3&pid_000c"), Device::Wandra);
    EXPECT_EQ(TakeSent(), std::vector<Frame>({RemovalFrame(0)}));
    EXPECT_EQ(m_announcer->PendingDevices(), std::vector<int32_t>({0}));
}

// An active but unauthenticated client gets the notices at once, and the index is still kept for
// the authenticated replay.
TEST_F(AnnouncerFixture, UnauthenticatedClientHearsAtOnceAndAgainAfterAuthentication)
{
    m_active = true;
    Plug(Device::Vexa, "Vexa", CutterVersion(2, 0));
    EXPECT_EQ(TakeSent(), std::vector<Frame>({ConnectFrame(0, 1, 99), Fixed(0, 1, 0, 99, 2, 0)}));
    EXPECT_EQ(m_announcer->PendingDevices(), std::vector<int32_t>({0}));

    // Once authenticated, a cutter runs its start-up again and announces itself (status 1 here).
    m_authenticated = true;
    // The authenticated replay starts the cutter up once and sends only its add notice, with no
    // connect notice.
    m_announcer->ProcessPendingDevices(m_manager);
    EXPECT_EQ(Driver(0)->InitializeCalls(), 1);
    EXPECT_EQ(TakeSent(), std::vector<Frame>({Fixed(0, 1, 1, 99, 2, 0)}));
    // An authenticated client's announcements are not held back again.
    EXPECT_EQ(m_announcer->PendingDevices(), std::vector<int32_t>({0}));
}

// With an authenticated client nothing is held back; at session end HoldBackForNextClient lists
// only the machine still open, and calling it twice lists that machine once.
TEST_F(AnnouncerFixture, MachinesOpenAtTheEndOfASessionAreHeldBackForTheNextClient)
{
    m_active = true;
    m_authenticated = true;
    Plug(Device::Wandra, "usb\\vid_20d3&pid_000c");
    Plug(Device::Brask, "usb\\vid_20d3&pid_0009");
    m_manager->DeviceRemoved(const_cast<char*>("usb\\vid_20d3&pid_0009"), Device::Brask);
    EXPECT_TRUE(m_announcer->PendingDevices().empty()) << "announced to the authenticated client only";

    m_active = false;
    m_authenticated = false;
    m_announcer->HoldBackForNextClient(m_manager);
    m_announcer->HoldBackForNextClient(m_manager);
    EXPECT_EQ(m_announcer->PendingDevices(), std::vector<int32_t>({0})) << "the open machine, once";
}

// Three machines come and go many times; each list names every machine once, in the order it first
// entered, so a replay announces each once and an authenticated replay starts each up once.
class PlugStorm : public AnnouncerFixture {
protected:
    // Two hundred plug-and-unplug rounds per test.
    static constexpr int kCycles = 200;
    struct Machine {
        Device::DeviceType type;
        const char* id;
    };
    // Plugged in this order they get indexes 0, 1 and 2, and the tests expect each id to keep its
    // index on every replug.
    const std::vector<Machine> m_machines{{Device::Mirava, "usb\\vid_20d3&pid_0007"},
                                          {Device::Vexa, "Vexa"},
                                          {Device::Brask, "usb\\vid_20d3&pid_0009"}};

    // DeviceRemoved takes a non-const char pointer.
    void Unplug(const Machine& machine) { m_manager->DeviceRemoved(const_cast<char*>(machine.id), machine.type); }

    // Counts add notices: byte 5 is the letter after the four length bytes and the 0xFF, and the
    // size check skips shorter frames.
    static int CountAnnouncements(const std::vector<Frame>& sent)
    {
        int count = 0;
        for (const Frame& frame : sent)
            count += frame.size() > 5 && frame[5] == 'D' ? 1 : 0;
        return count;
    }
};

// The client is active but never authenticated during the storm, so every plug is held back; 600
// plugs still leave one entry per machine.
TEST_F(PlugStorm, UnauthenticatedClientReplaysAndStartsEachMachineOnce)
{
    m_active = true;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (const Machine& machine : m_machines)
            Plug(machine.type, machine.id, CutterVersion(2, 0));
        for (const Machine& machine : m_machines)
            Unplug(machine);
    }
    EXPECT_EQ(m_announcer->PendingDevices(), std::vector<int32_t>({0, 1, 2}));

    TakeSent();
    m_announcer->ProcessPendingDevices(m_manager);
    EXPECT_EQ(CountAnnouncements(TakeSent()), 3);

    m_authenticated = true;
    m_announcer->ProcessPendingDevices(m_manager);
    for (const int32_t index : {0, 1, 2})
        EXPECT_EQ(Driver(index)->InitializeCalls(), 1) << "machine " << index;
}

// Only connect notices made while no client is active are held back, so the first phase leaves
// that list empty; each later round plugs with the client off, in reverse order, and unplugs with
// it on.
TEST_F(PlugStorm, ClientThatComesAndGoesKeepsOneConnectNoticePerMachine)
{
    // The machines get their indexes while an authenticated client hears of them at once.
    m_active = true;
    m_authenticated = true;
    for (const Machine& machine : m_machines)
        Plug(machine.type, machine.id, CutterVersion(2, 0));
    for (const Machine& machine : m_machines)
        Unplug(machine);
    m_authenticated = false;
    ASSERT_TRUE(m_announcer->PendingConnects().empty());

    // Unplugged while a client is connected, a machine stays listed; plugged again while none is,
    // its connect notice is held back again. They come back in the reverse order of their indexes.
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        m_active = false;
        for (auto machine = m_machines.rbegin(); machine != m_machines.rend(); ++machine)
            Plug(machine->type, machine->id, CutterVersion(2, 0));
        m_active = true;
        for (const Machine& machine : m_machines)
            Unplug(machine);
    }
    const std::vector<int32_t> firstEntryOrder{2, 1, 0};
    EXPECT_EQ(m_announcer->PendingConnects(), firstEntryOrder);
    EXPECT_EQ(m_announcer->PendingDevices(), firstEntryOrder);

    TakeSent();
    m_announcer->ProcessPendingDevices(m_manager);
    const auto sent = TakeSent();
    // Six frames: a connect notice and an add notice for each of the three machines.
    EXPECT_EQ(sent.size(), 6u);
    EXPECT_EQ(CountAnnouncements(sent), 3);
}

// Plugged before any client, the MiravaHid is pending; the authenticated replay does not call
// Initialize on it but sends its connect and add notices itself, with status 2.
TEST_F(AnnouncerFixture, AuthenticatedReplayAnnouncesHandheldAndHidMachinesItself)
{
    Plug(Device::MiravaHid, "hid\\vid_20d3&pid_0002");
    m_active = true;
    m_authenticated = true;
    m_announcer->ProcessPendingDevices(m_manager);
    EXPECT_EQ(Driver(0)->InitializeCalls(), 0);
    EXPECT_EQ(TakeSent(), std::vector<Frame>({ConnectFrame(0, 3, 99), Fixed(0, 3, 2, 1, 1, 0)}));
}

// Index 5 names no machine, so nothing is sent or held back; once the stopped switch is on, added
// and removed events for a plugged machine send nothing either.
TEST_F(AnnouncerFixture, StoppedOrUnknownMachinesAreNotAnnounced)
{
    m_active = true;
    m_announcer->USBConnectAdded(m_manager, 5);
    m_announcer->DeviceAdded(m_manager, 5, 0);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_TRUE(m_announcer->PendingConnects().empty());

    Plug(Device::Wandra, "usb\\vid_20d3&pid_000c");
    TakeSent();
    m_stopped = true;
    m_announcer->DeviceAdded(m_manager, 0, 0);
    m_announcer->DeviceRemoved(m_manager, 0);
    EXPECT_TRUE(TakeSent().empty());
}

}  // namespace
