/*
 * Builds a bench around one serial cutter driver. The constructor loads the development settings
 * and keys, installs the recording sleeper, a curl HTTP client and the fake FTDI library, attaches
 * the simulated cutter and starts the simulated service. It then connects the driver's three
 * signals to lists guarded by m_mutex, which the accessors copy and the Wait methods block on
 * through m_changed. The destructor closes the driver, drops its slots and restores the platform.
 */
#include "VexaBench.h"

#include "ServiceCredentials.h"
#include "TestPaths.h"

#include "shared/common/Settings.h"
#include "shared/cutting/CutCipherKeys.h"
#include "shared/devices/DriverServices.h"
#include "shared/messages/Credentials.h"
#include "platform/Platform.h"
#include "platform/linux/CurlHttpClient.h"
#include "shared/security/Crypto.h"
#include "mac/security/MacServer.h"
#include "shared/security/SecuritySettings.h"

#include <stdexcept>

VexaBench::VexaBench(double sleeperFactor, VexaMachine::Version version)
    : m_sleeper(std::make_shared<RecordingSleeper>(sleeperFactor)), m_ftdi(std::make_shared<FakeFtdiLibrary>())
{
    // A constructor cannot return false, so any failed step throws with that step's message;
    // short-circuiting skips the steps after it.
    std::string error;
    if (!Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error) ||
        !LoadSecuritySettings(Settings::Instance(), error) || !CutCipherKeys::LoadFromSettings(Settings::Instance(), error) ||
        !m_config.LoadKeys(Settings::Instance().GetPath(CutCipherKeys::kSetting), error))
        throw std::runtime_error("development settings: " + error);
    // Cleared after LoadSecuritySettings has run, so that load still saw the file's value.
    Settings::Instance().Set(securitysettings::kCaFile, "");
    InstallProtocolSleeper(m_sleeper);
    Platform::Install<HttpClient>(std::make_shared<CurlHttpClient>());
    Platform::Install<FtdiLibrary>(m_ftdi);

    m_config.version = version;
    // Whatever version the machine starts with, after an upgrade it reports 3.7 of the same model.
    m_config.versionAfterUpgrade = VexaMachine::Version{version.model, 3, 7};
    m_cutter = VexaSimulator::AttachTo(*m_ftdi, m_config);
    m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
    const ServiceEndpoint endpoint = ServiceEndpoint::FromSettings(Settings::Instance(), m_service->Host(), false);
    // The endpoint is captured by value, so each call builds a new MacServer after this
    // constructor has returned.
    m_services.makeServer = [endpoint] { return std::make_shared<MacServer>(endpoint); };
    m_services.credentials = MakeServiceCredentials();

    m_device = std::make_shared<VexaDevice>("usb_0403_6001_vexa", m_services);
    m_device->SetDeviceIndex(3);
    // Each handler copies the bytes into an owned vector under the lock and wakes any waiter on
    // m_changed.
    m_device->m_dataReadSignal.connect([this](std::shared_ptr<::Device>, int, unsigned char* data, int len) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.emplace_back(data, data + len);
        m_changed.notify_all();
    });
    m_device->m_deviceAddedSignal.connect([this](std::shared_ptr<::Device>, int index, int status) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_announcements.emplace_back(index, status);
        m_changed.notify_all();
    });
    m_device->m_internalCommandSignal.connect([this](std::shared_ptr<::Device>, unsigned char* data, int len) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_internalCommands.emplace_back(data, data + len);
        m_changed.notify_all();
    });
}

VexaBench::~VexaBench()
{
    // Waits out any firmware upgrade before closing, then disconnects the slots so no handler
    // appends to this bench's lists once it is gone.
    m_device->WaitForFirmwareUpgrade();
    m_device->Close();
    m_device->m_dataReadSignal.disconnect_all_slots();
    m_device->m_deviceAddedSignal.disconnect_all_slots();
    m_device->m_internalCommandSignal.disconnect_all_slots();
    m_device.reset();
    // Removes the fake FTDI library and installs an unscaled sleeper, so later code does not
    // inherit this bench's pacing.
    Platform::Install<FtdiLibrary>(nullptr);
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0));
}

bool VexaBench::OpenSecure()
{
    if (!m_device->Open())
        return false;
    m_device->Initialize();
    const auto commands = InternalCommands();
    if (commands.empty())
        return false;
    // The handler routes the internal message's payload (after length and index) back to the device.
    Bytes payload(commands.back().begin() + 5, commands.back().end());
    // Feeding the last internal command back takes the handler's place; the handshake result is
    // then read from the driver.
    m_device->ProcessMessage(payload.data(), static_cast<int>(payload.size()));
    return m_device->GetHandshakeCompleted();
}

std::vector<VexaBench::Bytes> VexaBench::Reports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy taken under the lock, so callers can inspect it while handlers keep appending.
    return m_reports;
}

std::vector<std::pair<int, int>> VexaBench::Announcements() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_announcements;
}

std::vector<VexaBench::Bytes> VexaBench::InternalCommands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_internalCommands;
}

void VexaBench::ClearReports()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reports.clear();
    m_announcements.clear();
    m_internalCommands.clear();
}

bool VexaBench::WaitForReports(const std::function<bool(const std::vector<Bytes>&)>& condition,
                               std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked with the lock held, first and then on each wake-up, so a condition
    // that already holds returns at once.
    return m_changed.wait_for(lock, timeout, [&] { return condition(m_reports); });
}

bool VexaBench::WaitForInternalCommands(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_internalCommands.size() >= count; });
}

VexaBench::Bytes VexaBench::DrawMessage(const std::string& path)
{
    // For the path "M0" the message is 00 40 02 00 00 00 'M' '0': two leading bytes, then the
    // length in four little-endian bytes, then the text.
    Bytes message = {0x00, 0x40};
    const auto length = static_cast<uint32_t>(path.size());
    for (int i = 0; i < 4; ++i)
        message.push_back(static_cast<unsigned char>(length >> (8 * i)));
    message.insert(message.end(), path.begin(), path.end());
    return message;
}
