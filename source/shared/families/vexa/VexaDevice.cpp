#include "shared/families/vexa/VexaDevice.h"

#include "platform/Sleeper.h"
#include "shared/devices/DriverServices.h"
#include "shared/devices/CutterCommandRule.h"
#include "shared/families/vexa/VexaExchange.h"
#include "shared/security/Crypto.h"
#include "shared/security/MachineKeyExchange.h"
#include "shared/transport/FtdUSB.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

using namespace std::chrono_literals;

constexpr unsigned char kVersionQuery[] = {0x04, 0x12, 0x00, 0x00, 0x00};
constexpr int kVersionReplyLength = 7;
constexpr int kVersionAttempts = 10;
constexpr int kUnansweredRetries = 5;
constexpr int kSecureModeAttempts = 10;
constexpr int kRawPacketAttempts = 3;
constexpr int kAnnouncedStatus = 2;
// The service's key packet for the serial cutter (machine type 1) and the machine's answer to it.
constexpr MachineKeyExchange::MachineKind kKeyAgreement = {1, 65, 49};

constexpr unsigned char kCommandStopJob = 0x22;
constexpr unsigned char kCommandSecureMode = 0xAB;
constexpr unsigned char kCommandDraw = 0x40;
constexpr unsigned char kCommandFirmware = 0x55;
constexpr unsigned char kLockFirmware = 0xEE;
constexpr unsigned char kUnlockFirmware = 0xEF;

const std::vector<unsigned char> kOk = {'O', 'K', 0xFF, 0xFF, 0xFF};
const std::vector<unsigned char> kError = {'E', 'R', 0xFF, 0xFF, 0xFF};

uint32_t ReadLittleEndian(const unsigned char* bytes)
{
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Truncates toward zero. Coordinates below -1 (they would wrap to huge unsigned values), NaN and
// values beyond 32 bits have no machine position and are refused.
bool ToMachineUnits(float value, unsigned int& out)
{
    if (!(value > -1.0f) || !(value < 4294967296.0f))
        return false;
    out = value < 0.0f ? 0u : static_cast<unsigned int>(value);
    return true;
}

static_assert(VexaDevice::kRestartHandshake == VexaExchange::kRestartHandshake,
              "the cutting thread reads the exchange's restart answer as the driver's");

}  // namespace

VexaDevice::VexaDevice(const char* deviceId, const DriverServices& services)
    : Device(deviceId),
      m_usb(std::make_shared<FtdUSB>()),
      m_crypto(std::make_shared<Crypto>()),
      m_exchange(std::make_unique<VexaExchange>(m_usb, m_crypto)),
      m_keyExchange(std::make_unique<MachineKeyExchange>(services.credentials, services.MakeServer(), m_crypto)),
      m_firmwareUpdater(*this, *m_exchange)
{
    m_deviceType = Vexa;
    m_hardwareVersion = kUnknownHardware;
}

VexaDevice::~VexaDevice()
{
    m_firmwareUpdater.Cancel();
    CloseTransport();
}

bool VexaDevice::Open()
{
    return OpenWithBaudRate(kBaudRate);
}

bool VexaDevice::OpenWithBaudRate(unsigned long rate)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange->LinkLock());
    if (!m_opened)
        m_opened = m_usb->ConnectToVexa(rate);
    return m_opened;
}

void VexaDevice::CloseTransport()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange->LinkLock());
    m_opened = false;
    m_exchange->EndSecureLink();
    if (m_usb->IsConnected())
        m_usb->DisconnectFromVexa();
}

void VexaDevice::CloseLink()
{
    CloseTransport();
    StopCutThread();
}

void VexaDevice::Close()
{
    m_firmwareUpdater.Cancel();
    // The converter goes first and without the link lock, so that an exchange in progress on
    // another thread ends at its next step and lets the lock go.
    if (m_usb->IsConnected())
        m_usb->DisconnectFromVexa();
    // Under the lock, so that no handshake or upgrade step holding it opens the machine again after.
    CloseLink();
    WaitForFirmwareUpgrade();
}

bool VexaDevice::GetHandshakeCompleted() const
{
    return m_exchange->IsSecure();
}

void VexaDevice::ForgetSecureSession()
{
    m_renewLinkKey = true;
}

bool VexaDevice::GetHasVersion() const
{
    const unsigned char major = m_majorVersion;
    return major > 0 && !(major == 1 && m_minorVersion == 0);
}

bool VexaDevice::RequiresSecureMode(int model, int major, int minor)
{
    if (model < 1 || model > 31)
        return false;
    return (model == 20 && major > 2) || (major == 2 && minor >= 43) || (model == 15 && major > 3) ||
           (major == 3 && minor >= 10) || (model == 10 && major > 1) || (major == 1 && minor >= 40);
}

bool VexaDevice::NeedsSecurityHandshake()
{
    if (!m_opened || m_firmwareUpgradeLock)
        return false;
    for (int attempt = 0; attempt < kVersionAttempts && m_opened && !m_firmwareUpgradeLock; ++attempt) {
        unsigned char reply[kVersionReplyLength] = {};
        const int received = m_exchange->AskOnce(kVersionQuery, sizeof(kVersionQuery), reply, kVersionReplyLength,
                                                 VexaExchange::kAnswerTimeout);
        if (received == kVersionReplyLength) {
            const int model = reply[2];
            m_majorVersion = reply[4];
            m_minorVersion = reply[6];
            m_hardwareVersion = model;
            if (RequiresSecureMode(model, reply[4], reply[6]))
                return true;
            if (IsKnownModel(model))
                return false;
            m_hardwareVersion = kUnknownHardware;
        } else {
            m_hardwareVersion = received == 0 ? kNoAnswer : kUnknownHardware;
        }
        m_majorVersion = 0;
        m_minorVersion = 0;
        ProtocolSleep(1000ms);
    }
    return false;
}

void VexaDevice::Initialize()
{
    if (m_firmwareUpgradeLock) {
        m_deviceAddedSignal(SharedThis(), m_deviceIndex, kAnnouncedStatus);
        return;
    }
    bool secure = NeedsSecurityHandshake();
    for (int retry = 0; retry < kUnansweredRetries && GetHardwareVersion() == 0xFF; ++retry) {
        ProtocolSleep(5000ms);
        secure = NeedsSecurityHandshake();
    }
    if (secure)
        SendEnableSecure();
    else
        m_deviceAddedSignal(SharedThis(), m_deviceIndex, kAnnouncedStatus);
}

void VexaDevice::SendEnableSecure()
{
    // A copy per use: several machines may ask at once.
    std::array<unsigned char, 8> message = kEnableSecureVexa;
    message[4] = static_cast<unsigned char>(m_deviceIndex);
    m_internalCommandSignal(SharedThis(), message.data(), static_cast<int>(message.size()));
}

void VexaDevice::SecureModeRequest()
{
    // A link key that no longer counts is agreed again although the handshake was completed.
    for (int attempt = 0; attempt < kSecureModeAttempts && m_opened && m_hardwareVersion != kUnknownHardware &&
                          (!m_exchange->IsSecure() || m_renewLinkKey) && !m_firmwareUpgradeLock;
         ++attempt) {
        if (ReconnectSecurely())
            AnnounceReady();
        ProtocolSleep(20ms);
    }
}

bool VexaDevice::ReconnectSecurely()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange->LinkLock());
    CloseTransport();
    Open();
    return AgreeOnLinkKey();
}

void VexaDevice::AnnounceReady()
{
    m_deviceAddedSignal(SharedThis(), m_deviceIndex, kAnnouncedStatus);
}

void VexaDevice::RequestKey()
{
    if (AgreeOnLinkKey())
        AnnounceReady();
}

bool VexaDevice::AgreeOnLinkKey()
{
    // Held throughout: from the key packet on, the machine seals with the new key, so no other
    // packet may pass until the bridge has it too.
    std::lock_guard<std::recursive_mutex> lock(m_exchange->LinkLock());
    // Without a web-service client no key can be asked for.
    if (!m_opened || !m_keyExchange->CanAskTheService())
        return false;
    // Cleared before the credentials are read: a session that begins from here on asks again.
    m_renewLinkKey = false;
    m_keyExchange->Agree(*m_exchange, kKeyAgreement);
    return m_opened && m_exchange->IsSecure();
}

bool VexaDevice::FinishHandshake(const unsigned char* sessionData, int length)
{
    MachineKeyExchange::InstallSessionKey(*m_exchange, sessionData, length);
    return false;
}

int VexaDevice::Write(unsigned char* data, int len, unsigned char* reply, int* replyLen)
{
    const bool valid = data != nullptr && len > 0;
    const unsigned char command = valid && len > 1 ? data[1] : 0;
    const bool writeOnly = CutterCommandRule::For(command, false).writeOnly;

    // On the stack: the cutting thread comes here for every cut command.
    unsigned char answer[VexaWire::kPrefixedReadBuffer];
    int answerLength = 0;
    int count = 0;
    if (valid && m_opened) {
        if (command == kCommandStopJob)
            StopCutThread();
        std::lock_guard<std::recursive_mutex> lock(m_exchange->LinkLock());
        // Checked again under the lock: a reconnect may have ended while this thread waited for it.
        if (m_opened) {
            count = m_exchange->Transfer(data, len, answer, answerLength);
            // The machine could not open the envelope: the link key must be agreed again, also
            // when the client's secure-mode request is what asks for it.
            if (count == VexaExchange::kRestartHandshake)
                m_renewLinkKey = true;
        }
    }

    if (reply != nullptr && replyLen != nullptr) {
        const int capacity = std::max(*replyLen, 0);
        if (count > 0 && answerLength > 0)
            std::memcpy(reply, answer, static_cast<size_t>(std::min(answerLength, capacity)));
        *replyLen = count;
    } else if (writeOnly) {
        Report(count > 0 ? kOk : kError);
    } else if (count > 0 && answerLength > 0) {
        const int shown = std::min(answer[0] + 1, answerLength);
        Report(std::vector<unsigned char>(answer, answer + shown));
    } else {
        Report(kError);
    }
    return count;
}

void VexaDevice::Report(const std::vector<unsigned char>& bytes)
{
    SendToClient(bytes.data(), static_cast<int>(bytes.size()));
}

int VexaDevice::SendCutCommand(Encryptor::CutType type, float x, float y, int)
{
    unsigned int machineX = 0;
    unsigned int machineY = 0;
    if (!ToMachineUnits(x, machineX) || !ToMachineUnits(y, machineY))
        return -1;
    unsigned int words[3] = {};
    Encryptor encryptor(type, machineX, machineY);
    if (!encryptor.EncryptIt(words))
        return -1;  // an ambiguous block could be read by the machine as another kind of move

    unsigned char packet[14] = {0x0D, 0x40};
    for (int word = 0; word < 3; ++word)
        for (int shift = 0; shift < 4; ++shift)
            packet[2 + 4 * word + shift] = static_cast<unsigned char>(words[word] >> (8 * shift));

    unsigned char reply[5] = {};
    int replyLength = sizeof(reply);
    const int result = Write(packet, sizeof(packet), reply, &replyLength);
    if (result == 5 && (reply[1] != 0 || reply[2] != 0))
        return -1;
    // Silence is a failed move, not a sent one.
    if (result == 0)
        return -1;
    return result;
}

void VexaDevice::ProcessMessage(unsigned char* data, int len)
{
    if (data == nullptr || len < 1)
        return;
    if (len >= 2 && data[1] == kCommandSecureMode) {
        SecureModeRequest();
        return;
    }
    if (len >= 2 && (data[1] == kCommandDraw || data[1] == kCommandFirmware)) {
        if (len < 6) {
            Report(kError);
            return;
        }
        const uint32_t declared = ReadLittleEndian(data + 2);
        const uint32_t available = static_cast<uint32_t>(len - 6);
        if (data[1] == kCommandDraw) {
            ProcessDrawCommand(data + 6, static_cast<int>(std::min(declared, available)));
        } else if (declared == 0 || declared > available) {
            // An image longer than the message would be read past its end.
            Report(kError);
        } else {
            StartFirmwareUpgrade(data + 6, static_cast<int>(declared));
        }
        return;
    }
    if (data[0] == 0x01) {
        if (len < 2)
            return;
        if (data[1] == kLockFirmware) {
            m_firmwareUpgradeLock = true;
        } else if (data[1] == kUnlockFirmware) {
            m_firmwareUpgradeLock = false;
            Open();
            if (len >= 3 && data[2] != 0 && NeedsSecurityHandshake())
                SendEnableSecure();
        }
        return;
    }
    SendRawPacket(data, len);
}

void VexaDevice::SendRawPacket(unsigned char* data, int len)
{
    const int packetLength = data[0] + 1;
    if (packetLength > len) {
        Report(kError);
        return;
    }
    for (int attempt = 0; attempt < kRawPacketAttempts && m_opened; ++attempt) {
        if (Write(data, packetLength, nullptr, nullptr) > 0)
            return;
        if (ReconnectSecurely())
            AnnounceReady();
    }
}

void VexaDevice::StartFirmwareUpgrade(const unsigned char* image, int length)
{
    std::vector<unsigned char> copy;
    try {
        copy.assign(image, image + length);
    } catch (const std::bad_alloc&) {
        Report(kError);
        return;
    }
    if (!m_firmwareUpdater.Start(std::move(copy), SharedThis()))
        Report(kError);
}

void VexaDevice::WaitForFirmwareUpgrade()
{
    m_firmwareUpdater.Wait();
}

bool VexaDevice::OpenForBootLoader()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange->LinkLock());
    // A machine that is open already talks at the application's rate; the loader only
    // understands its own.
    if (m_opened)
        return m_usb->ChangeBaudRate(kBootLoaderBaudRate);
    return OpenWithBaudRate(kBootLoaderBaudRate);
}

void VexaDevice::TakeVersion(int model, unsigned char major, unsigned char minor)
{
    m_hardwareVersion = model;
    m_majorVersion = major;
    m_minorVersion = minor;
}

void VexaDevice::ForgetFirmwareVersion()
{
    m_majorVersion = 0;
    m_minorVersion = 0;
}

void VexaDevice::AnnounceAfterUpgrade()
{
    AnnounceReady();
    SendEnableSecure();
}
