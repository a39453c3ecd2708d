#include "DesignClient.h"
#include "FakeAuthorizationService.h"
#include "HelperTestSupport.h"
#include "RunningHandler.h"
#include "SettledFootprint.h"
#include "VexaSimulator.h"

#include "mac/ZerithPrivilegedHelper/HelperKernelDriverControl.h"
#include "platform/DeviceFileProbe.h"
#include "platform/FtdiLibrary.h"
#include "platform/HelperInstallSystem.h"
#include "platform/KernelDriverControl.h"
#include "platform/Platform.h"
#include "platform/Sleeper.h"
#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeFtdiLibrary.h"
#include "platform/fake/FakeSerialUnit.h"
#include "platform/linux/LinuxDeviceFileProbe.h"
#include "platform/linux/LinuxHelperInstallSystem.h"
#include "shared/common/BridgeLog.h"
#include "shared/common/Settings.h"
#include "shared/devices/DriverFactory.h"
#include "shared/families/MachineFamilies.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The simulated bridge never reaches the privileged helper: its simulation mode puts a stand-in in
// place of the kernel-driver requests, and no simulated converter is held by the kernel. So the
// helper's absence is run here, in this process: the message handler with every family's driver,
// the kernel-driver requests as the daemon makes them (installing through pkexec and an install
// script, then the request over the helper's socket), and a converter whose kernel tty is a pty.

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

constexpr auto kFrameTimeout = 60s;
constexpr uint16_t kConverterVendor = 0x0403;
constexpr uint16_t kConverterProduct = 0x6001;
constexpr char kConverterSerial[] = "VX000001";
constexpr uint8_t kCutterType = 1;
// A serial cutter's hardware version until it has answered its version query.
constexpr uint8_t kUnknownHardware = 99;

const Bytes kConnected{0xFF, 'U', 0, kCutterType, kUnknownHardware};
// Announced while the client has not logged in: the manager's own plain announcement, of a cutter
// that was not asked for its version.
const Bytes kAnnounced{0xFF, 'D', 0, kCutterType, 0, kUnknownHardware, 1, 0};
const Bytes kRemoved{0xFF, 'X', 0};

class RecordedLog : public LogSink {
public:
    void Write(LogLevel, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(text);
        m_added.notify_all();
    }
    // Entries come from the detector's thread: waits until one contains the text.
    bool AwaitEntry(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_added.wait_for(lock, kFrameTimeout, [&] { return CountLocked(text) > 0; });
    }
    size_t Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CountLocked(text);
    }

private:
    size_t CountLocked(const std::string& text) const
    {
        return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(), [&](const std::string& entry) {
            return entry.find(text) != std::string::npos;
        }));
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<std::string> m_entries;
};

void WriteProgram(const std::string& path, const std::string& text)
{
    helpertest::WriteFile(path, text);
    ::chmod(path.c_str(), 0755);
}

// How the helper is missing.
struct HelperAbsence {
    const char* name;
    int installStatus;        // the install script's exit status
    const char* logged;       // what the log says of each attempt
    bool unloadAsked;         // the helper's socket was tried
};

void PrintTo(const HelperAbsence& c, std::ostream* out) { *out << c.name; }

class HelperFaultTest : public testing::TestWithParam<HelperAbsence> {
protected:
    void SetUp() override
    {
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.0001));
        InstallLog(m_log, LogLevel::Info);
        InstallHelperSettings();
        m_bus->InstallAsPlatform();
        Platform::Install<FtdiLibrary>(m_ftdi);
        Platform::Install<DeviceFileProbe>(std::make_shared<LinuxDeviceFileProbe>());
        Platform::Install<HelperInstallSystem>(std::make_shared<LinuxHelperInstallSystem>());
        Platform::Install<AuthorizationService>(std::make_shared<FakeAuthorizationService>());
        Platform::Install<KernelDriverControl>(std::make_shared<HelperKernelDriverControl>());
        VexaSimConfig config;
        config.serialNumber = kConverterSerial;
        m_cutter = VexaSimulator::AttachTo(*m_ftdi, config);

        auto factory = std::make_shared<DriverFactory>();
        RegisterFamilyDrivers(*factory);
        m_handler = std::make_unique<RunningHandler>(false, factory);
        ASSERT_TRUE(m_handler->Listening());
        ASSERT_TRUE(m_client.ConnectTo(m_handler->Port()));
        ASSERT_TRUE(m_client.Ping());

        // The warm-up: a converter the kernel does not hold opens at once.
        ASSERT_NO_FATAL_FAILURE(PlugFreeConverterAndUnplugIt());
        m_idle = settledfootprint::Take(::getpid());
    }

    void TearDown() override
    {
        m_client.Close();
        m_handler.reset();
        Platform::Install<KernelDriverControl>(nullptr);
        Platform::Install<AuthorizationService>(nullptr);
        Platform::Install<HelperInstallSystem>(nullptr);
        Platform::Install<DeviceFileProbe>(nullptr);
        Platform::Install<FtdiLibrary>(nullptr);
        if (m_path)
            ::setenv("PATH", m_path->c_str(), 1);
        for (const char* key : {"helper.label", "helper.right.unload", "helper.right.load", "helper.socket_dir",
                                "helper.unit_dir", "helper.shipped_path", "helper.install_script"})
            Settings::Instance().Set(key, "");
        InstallLog(nullptr, LogLevel::Info);
        InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
    }

    // No helper listens in the socket folder and none is installed; installing runs pkexec, which
    // here runs the install script without asking anyone.
    void InstallHelperSettings()
    {
        const std::string folder = m_folder.Path();
        Settings& settings = Settings::Instance();
        settings.Set("helper.label", "com.zerith.test.helper");
        settings.Set("helper.right.unload", "com.zerith.test.unload");
        settings.Set("helper.right.load", "com.zerith.test.load");
        settings.Set("helper.socket_dir", folder);
        settings.Set("helper.unit_dir", folder + "/units");
        settings.Set("helper.shipped_path", folder + "/ZerithPrivilegedHelper");
        settings.Set("helper.install_script", folder + "/install-helper");
        WriteProgram(folder + "/install-helper", "#!/bin/sh\nexit " + std::to_string(GetParam().installStatus) + "\n");
        ::mkdir((folder + "/bin").c_str(), 0755);
        WriteProgram(folder + "/bin/pkexec", "#!/bin/sh\nexec \"$@\"\n");
        if (const char* path = std::getenv("PATH"))
            m_path = path;
        ::setenv("PATH", (folder + "/bin:" + m_path.value_or("/usr/bin:/bin")).c_str(), 1);
    }

    void ExpectFrames(const std::vector<Bytes>& bodies)
    {
        for (const Bytes& body : bodies) {
            const auto frame = m_client.ReadFrame(kFrameTimeout);
            ASSERT_TRUE(frame) << clientframing::Hex(body) << " did not come";
            EXPECT_EQ(clientframing::Hex(clientframing::BodyOf(*frame)), clientframing::Hex(body));
        }
    }

    void PlugFreeConverterAndUnplugIt()
    {
        FakeUsbUnit unit;
        unit.vendorId = kConverterVendor;
        unit.productId = kConverterProduct;
        unit.serialNumber = kConverterSerial;
        const std::string syspath = m_bus->PlugUsb(unit);
        ExpectFrames({kConnected, kAnnounced});
        m_bus->UnplugUsb(syspath);
        ExpectFrames({kRemoved});
    }

    helpertest::TemporaryFolder m_folder;
    std::optional<std::string> m_path;
    const std::shared_ptr<RecordedLog> m_log = std::make_shared<RecordedLog>();
    const std::shared_ptr<FakeBus> m_bus = FakeBus::Create();
    const std::shared_ptr<FakeFtdiLibrary> m_ftdi = std::make_shared<FakeFtdiLibrary>();
    std::shared_ptr<VexaSimulator> m_cutter;
    std::unique_ptr<RunningHandler> m_handler;
    DesignClient m_client;
    BridgeFootprint m_idle;
};

TEST_P(HelperFaultTest, ConverterHeldByTheKernelIsLeftUnopenedAndTheBridgeGoesOn)
{
    // The kernel's tty of the converter is there and opens, and the converter does not open.
    m_ftdi->FailNextOpens(1 << 20);
    const auto held = m_bus->PlugSerial(kConverterVendor, kConverterProduct, kConverterSerial);
    ASSERT_TRUE(held);
    ExpectFrames({kConnected});
    // Every attempt asked for the helper and was refused, and the machine's opening ended.
    ASSERT_TRUE(m_log->AwaitEntry("could not be opened"));
    EXPECT_GT(m_log->Count(GetParam().logged), 0u);
    EXPECT_EQ(m_log->Count("helper request UnloadKext") > 0, GetParam().unloadAsked);
    EXPECT_EQ(m_log->Count("helper request LoadKext"), 0u) << "the driver was never taken away";
    // Nothing else was said of the machine: the next frame is the answer to a ping.
    ASSERT_TRUE(m_client.Ping());

    // The kernel lets go: the converter, plugged again, opens and is announced.
    held->Unplug();
    ExpectFrames({kRemoved});
    m_ftdi->FailNextOpens(0);
    ASSERT_NO_FATAL_FAILURE(PlugFreeConverterAndUnplugIt());
    ASSERT_TRUE(m_client.Ping());
    EXPECT_TRUE(settledfootprint::BackTo(::getpid(), m_idle));
}

INSTANTIATE_TEST_SUITE_P(
    Absences, HelperFaultTest,
    testing::Values(HelperAbsence{"InstallFails", 1, "privileged helper not installed: installing the helper ended with status 1",
                                  false},
                    HelperAbsence{"NoHelperOnTheSocket", 0, "helper request UnloadKext failed with status", true}),
    [](const testing::TestParamInfo<HelperAbsence>& info) { return std::string(info.param.name); });

}  // namespace
