#include "shared/families/vexa/VexaDevice.h"

#include "platform/Sleeper.h"
#include "shared/messages/Credentials.h"
#include "shared/security/Crypto.h"
#include "mac/security/MacServer.h"
#include "shared/transport/FtdUSB.h"
#include "shared/families/vexa/VexaCommandRule.h"
#include "shared/families/vexa/VexaEnvelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <random>

namespace {

using namespace std::chrono_literals;

constexpr unsigned char kVersionQuery[] = {0x04, 0x12, 0x00, 0x00, 0x00};
constexpr int kVersionReplyLength = 7;
constexpr int kVersionAttempts = 10;
constexpr int kUnansweredRetries = 5;
constexpr int kSecureModeAttempts = 10;
constexpr int kRawPacketAttempts = 3;
constexpr int kHandshakeStartReply = 17;
constexpr int kKeyPacketLength = 65;
constexpr int kKeyReplyLength = 49;
constexpr int kServiceBuffer = 512;
constexpr int kSessionKeyLength = 32;
constexpr int kMachineType = 1;
constexpr int kAnnouncedStatus = 2;
// A babbling machine must not keep the handshake's input drain going for ever.
constexpr int kMostDrainedBytes = 4096;

constexpr unsigned char kCommandStopJob = 0x22;
constexpr unsigned char kCommandSecureMode = 0xAB;
constexpr unsigned char kCommandDraw = 0x40;
constexpr unsigned char kCommandFirmware = 0x55;
constexpr unsigned char kLockFirmware = 0xEE;
constexpr unsigned char kUnlockFirmware = 0xEF;
constexpr unsigned char kRecordAccepted = 0x11;

const std::vector<unsigned char> kOk = {'O', 'K', 0xFF, 0xFF, 0xFF};
const std::vector<unsigned char> kError = {'E', 'R', 0xFF, 0xFF, 0xFF};
const std::vector<unsigned char> kUpgradeFailed = {0x04, 0x00, 0x00, 0x00, 0x00};
const std::vector<unsigned char> kNoBootLoader = {0x04, 0x01, 0x00, 0x00, 0x00};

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

bool AllZero(const unsigned char* bytes, int count)
{
    return std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
}

}  // namespace

VexaDevice::VexaDevice(const char* deviceId) : Device(deviceId)
{
    m_deviceType = Vexa;
    m_hardwareVersion = kUnknownHardware;
    m_usb = std::make_shared<FtdUSB>();
}

VexaDevice::~VexaDevice()
{
    m_upgradeCancelled = true;
    CloseTransport();
    // The firmware thread holds this device while it runs, so it can only be running now if it is
    // this thread, letting go of the last reference as it ends: it cannot wait for itself.
    std::lock_guard<std::mutex> lock(m_firmwareMutex);
    if (m_firmwareThread.joinable()) {
        if (m_firmwareThread.get_id() == std::this_thread::get_id())
            m_firmwareThread.detach();
        else
            m_firmwareThread.join();
    }
}

bool VexaDevice::Open()
{
    return OpenWithBaudRate(kBaudRate);
}

bool VexaDevice::OpenWithBaudRate(unsigned long rate)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    if (!m_opened)
        m_opened = m_usb->ConnectToVexa(rate);
    return m_opened;
}

void VexaDevice::CloseTransport()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    m_opened = false;
    m_handshakeCompleted = false;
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
    m_upgradeCancelled = true;
    // The converter goes first and without the link lock, so that an exchange in progress on
    // another thread ends at its next step and lets the lock go.
    if (m_usb->IsConnected())
        m_usb->DisconnectFromVexa();
    // Under the lock, so that no handshake or upgrade step holding it opens the machine again after.
    CloseLink();
    WaitForFirmwareUpgrade();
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
        int received = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
            m_usb->SetReadTimeout(1000);
            if (m_usb->WriteCommand(kVersionQuery, sizeof(kVersionQuery), true) > 0)
                received = m_usb->ReadCommand(reply, kVersionReplyLength);
        }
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
                          (!m_handshakeCompleted || m_renewLinkKey) && !m_firmwareUpgradeLock;
         ++attempt) {
        if (ReconnectSecurely())
            AnnounceReady();
        ProtocolSleep(20ms);
    }
}

bool VexaDevice::ReconnectSecurely()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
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
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    m_usb->SetReadTimeout(1000);
    // Without a web-service client (none installed) no key can be asked for.
    if (!m_opened || !m_server)
        return false;
    // Cleared before the credentials are read: a session that begins from here on asks again.
    m_renewLinkKey = false;
    const CredentialsSnapshot credentials = g_credentials.Snapshot();
    const auto userKey = static_cast<int>(credentials.hmacUK.size());
    const auto hmac = static_cast<int>(credentials.hmac.size());
    const auto bridgeID = static_cast<unsigned int>(credentials.bridgeID);

    unsigned char keyPacket[kServiceBuffer] = {};
    int keyPacketLength = 0;
    if (!m_server->RequestSolvaneKey(credentials.userID, bridgeID, credentials.hmacUK.data(), userKey,
                                     credentials.hmac.data(), hmac, kMachineType, keyPacket, &keyPacketLength) ||
        !m_opened)
        return false;
    // A shorter key packet goes out zero-filled to its full length.
    unsigned char fullPacket[kKeyPacketLength] = {};
    std::memcpy(fullPacket, keyPacket, static_cast<size_t>(std::clamp(keyPacketLength, 0, kKeyPacketLength)));
    unsigned char reply[kKeyReplyLength] = {};
    if (!StartHandshake(fullPacket, reply))
        return false;

    if (m_opened) {
        unsigned char session[kServiceBuffer] = {};
        int sessionLength = 0;
        if (m_server->RequestSessionKey(credentials.userID, bridgeID, credentials.hmacUK.data(), userKey,
                                        credentials.hmac.data(), hmac, reply, kKeyReplyLength, session,
                                        &sessionLength)) {
            int plainLength = sessionLength;
            ByteBuffer plain = m_crypto->DecryptDataWithPrivateKey(session, plainLength);
            if (m_opened && plain)
                FinishHandshake(plain.get(), plainLength);
            if (plain)
                std::fill(plain.get(), plain.get() + plainLength, 0);
        }
    }
    return m_opened && m_handshakeCompleted;
}

bool VexaDevice::StartHandshake(const unsigned char* keyPacket, unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    if (!m_opened)
        return false;
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, 255);
    const unsigned char start[] = {0x04, 0xCF, static_cast<unsigned char>(byte(generator)),
                                   static_cast<unsigned char>(byte(generator)), static_cast<unsigned char>(byte(generator))};
    unsigned char answer[FtdUSB::kPrefixedReadBuffer];
    if (m_usb->WriteReadCommand(start, sizeof(start), answer, kHandshakeStartReply, true) == 0)
        return false;

    m_usb->SetReadTimeout(1);
    unsigned char rest = 0;
    for (int drained = 0; drained < kMostDrainedBytes && m_usb->ReadCommand(&rest, 1) > 0; ++drained) {
    }
    m_usb->SetReadTimeout(1000);

    if (keyPacket == nullptr || reply == nullptr)
        return true;
    return m_usb->WriteReadCommand(keyPacket, kKeyPacketLength, reply, kKeyReplyLength, true) > 0;
}

bool VexaDevice::FinishHandshake(const unsigned char* sessionData, int length)
{
    if (sessionData == nullptr || length < 1)
        return false;
    const int offset = sessionData[0];
    if (offset + kSessionKeyLength > length)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    m_crypto->CreateECBKey(sessionData + offset);
    m_handshakeCompleted = true;
    return false;
}

void VexaDevice::DrainInput()
{
    unsigned char discard[FtdUSB::kPrefixedReadBuffer];
    int drained = 0;
    for (int waiting = m_usb->CheckReadStatus(); waiting > 0 && drained < kMostDrainedBytes;
         waiting = m_usb->CheckReadStatus()) {
        const int count = m_usb->ReadCommand(discard, std::min(waiting, static_cast<int>(sizeof(discard))));
        if (count == 0)
            break;
        drained += count;
    }
}

VexaDevice::Reply VexaDevice::Transfer(const unsigned char* data, int length)
{
    const unsigned char command = length > 1 ? data[1] : 0;
    const VexaCommandRule rule = VexaCommandRule::For(command, m_handshakeCompleted);
    const bool encrypt = m_handshakeCompleted && !rule.neverEncrypted;
    Reply reply;

    std::vector<unsigned char> wire;
    if (encrypt) {
        // A packet too long for the envelope's length byte is refused rather than sent cut short.
        auto sealed = VexaEnvelope::Seal(*m_crypto, data, length);
        if (!sealed)
            return reply;
        wire = std::move(*sealed);
    } else {
        wire.assign(data, data + length);
    }

    m_usb->SetReadTimeout(static_cast<unsigned long>(rule.readTimeout.count()));
    const int wireLength = static_cast<int>(wire.size());
    if (rule.writeOnly) {
        reply.count = m_usb->WriteCommand(wire.data(), wireLength, true);
    } else {
        reply.bytes.assign(FtdUSB::kPrefixedReadBuffer, 0);
        reply.count = m_usb->WriteReadCommand(wire.data(), wireLength, reply.bytes.data(), rule.replyLength, true);
        reply.bytes.resize(static_cast<size_t>(std::max(reply.count, 0)));
        if (encrypt && reply.count > 0) {
            if (AllZero(reply.bytes.data(), reply.count)) {
                // The machine could not open the envelope: the link key must be agreed again, also
                // when the client's secure-mode request is what asks for it.
                m_renewLinkKey = true;
                reply.count = kRestartHandshake;
                reply.bytes.clear();
            } else if (auto packet = VexaEnvelope::Open(*m_crypto, reply.bytes.data(), reply.count)) {
                reply.bytes = std::move(*packet);
                reply.count = static_cast<int>(reply.bytes.size());
            }
        }
    }
    m_usb->ResetReadTimeout();
    return reply;
}

int VexaDevice::Write(unsigned char* data, int len, unsigned char* reply, int* replyLen)
{
    const bool valid = data != nullptr && len > 0;
    const unsigned char command = valid && len > 1 ? data[1] : 0;
    const bool writeOnly = VexaCommandRule::For(command, false).writeOnly;

    Reply answer;
    if (valid && m_opened) {
        if (command == kCommandStopJob)
            StopCutThread();
        std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
        // Checked again under the lock: a reconnect may have ended while this thread waited for it.
        if (m_opened) {
            DrainInput();
            answer = Transfer(data, len);
        }
    }

    if (reply != nullptr && replyLen != nullptr) {
        const int capacity = std::max(*replyLen, 0);
        if (answer.count > 0 && !answer.bytes.empty())
            std::memcpy(reply, answer.bytes.data(), std::min({answer.bytes.size(), static_cast<size_t>(capacity)}));
        *replyLen = answer.count;
    } else if (writeOnly) {
        Report(answer.count > 0 ? kOk : kError);
    } else if (answer.count > 0 && !answer.bytes.empty()) {
        const size_t shown = std::min(static_cast<size_t>(answer.bytes[0]) + 1, answer.bytes.size());
        Report(std::vector<unsigned char>(answer.bytes.begin(), answer.bytes.begin() + static_cast<std::ptrdiff_t>(shown)));
    } else {
        Report(kError);
    }
    return answer.count;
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
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(m_firmwareMutex);
        // One upgrade at a time: the records of two images would mix on the line.
        if (!m_upgradeRunning) {
            if (m_firmwareThread.joinable())
                m_firmwareThread.join();  // it has ended
            m_firmwareLength = length;
            m_upgradeCancelled = false;
            m_upgradeRunning = true;
            auto self = std::static_pointer_cast<VexaDevice>(SharedThis());
            m_firmwareThread =
                std::thread([self, image = std::move(copy)]() mutable { self->FirmareUpgradeThread(std::move(image)); });
            started = true;
        }
    }
    if (!started)
        Report(kError);
}

void VexaDevice::WaitForFirmwareUpgrade()
{
    std::lock_guard<std::mutex> lock(m_firmwareMutex);
    if (m_firmwareThread.joinable() && m_firmwareThread.get_id() != std::this_thread::get_id())
        m_firmwareThread.join();
}

void VexaDevice::FirmareUpgradeThread(std::vector<unsigned char> image)
{
    UpdateFirmware(image.data(), static_cast<int>(image.size()));
    m_upgradeRunning = false;
}

void VexaDevice::UpdateFirmware(const unsigned char* image, int length)
{
    if (image == nullptr || length < 1) {
        Report(kUpgradeFailed);
        return;
    }
    const unsigned char kind = image[0];
    m_majorVersion = 0;
    m_minorVersion = 0;
    if (!OpenForBootLoader()) {
        Report(kUpgradeFailed);
        return;
    }
    const bool skipProbe = kind == 'A' || kind == 'a' || kind == 'B' || kind == 'b';
    if (!skipProbe && !ProbeBootLoader()) {
        CloseLink();
        Report(kNoBootLoader);
        return;
    }
    if (FeedRecords(image + 1, length - 1))
        FinishUpgrade();
}

bool VexaDevice::OpenForBootLoader()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    if (m_upgradeCancelled)
        return false;
    // A machine that is open already talks at the application's rate; the loader only
    // understands its own.
    if (m_opened)
        return m_usb->ChangeBaudRate(kBootLoaderBaudRate);
    return OpenWithBaudRate(kBootLoaderBaudRate);
}

bool VexaDevice::ProbeBootLoader()
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    const unsigned char probe[] = {0x00, 0x01, 0x09};
    if (m_usb->WriteCommand(probe, sizeof(probe), false) != static_cast<int>(sizeof(probe)))
        return true;
    unsigned char answer = 0;
    if (m_usb->ReadCommand(&answer, 1) == 0 || answer == 0x22 || answer == 0x33)
        return false;
    m_usb->ReadCommand(&answer, 1);
    return true;
}

bool VexaDevice::FeedRecords(const unsigned char* records, int total)
{
    int position = 0;
    int64_t acknowledged = 0;
    int refusals = 0;
    while (position < total && m_opened && !m_upgradeCancelled) {
        // A record whose length runs past the image end would send bytes from beyond it.
        if (total - position < 2 || (records[position] << 8 | records[position + 1]) + 2 > total - position) {
            CloseLink();
            Report(kUpgradeFailed);
            return false;
        }
        const int size = (records[position] << 8 | records[position + 1]) + 2;
        const auto progress = static_cast<unsigned char>(acknowledged * 100 / total);
        unsigned char answer = 0;
        int answered = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
            m_usb->WriteCommand(records + position, size, false);
            answered = m_usb->ReadCommand(&answer, 1);
        }
        if (answered == 0) {
            CloseLink();
            Report(kUpgradeFailed);
            return false;
        }
        if (answer == kRecordAccepted) {
            Report({0x04, 0x00, 0x01, progress, 0x00});
            acknowledged += size;
            refusals = 0;
            position += size;
        } else if (++refusals >= 4) {
            CloseLink();
            Report(kUpgradeFailed);
            return false;
        }
    }
    return true;
}

bool VexaDevice::ReopenAfterUpgradeStep()
{
    // The cancellation is read under the lock that Close takes to close the machine, so that the
    // machine is never opened again after Close.
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    return !m_upgradeCancelled && Open();
}

bool VexaDevice::QueryVersionAfterUpgrade(unsigned char* reply)
{
    std::lock_guard<std::recursive_mutex> lock(m_linkMutex);
    return !m_upgradeCancelled &&
           m_usb->WriteReadCommand(kVersionQuery, sizeof(kVersionQuery), reply, kVersionReplyLength, true) ==
               kVersionReplyLength;
}

void VexaDevice::FinishUpgrade()
{
    // The machine restarts into its new firmware. When Close ends the upgrade meanwhile, the
    // machine stays closed and the end report says that it did not answer.
    CloseLink();
    ReopenAfterUpgradeStep();
    if (!m_upgradeCancelled)
        ProtocolSleep(10000ms);
    CloseLink();
    ReopenAfterUpgradeStep();

    unsigned char reply[kVersionReplyLength] = {};
    const bool answered = QueryVersionAfterUpgrade(reply);
    if (answered) {
        m_majorVersion = reply[4];
        m_minorVersion = reply[6];
        m_hardwareVersion = reply[2];
    } else {
        m_hardwareVersion = kUnknownHardware;
        m_majorVersion = 0;
        m_minorVersion = 0;
    }
    Report({0x04, static_cast<unsigned char>(answered ? 1 : 0), 0x00, m_majorVersion, m_minorVersion,
            static_cast<unsigned char>(GetHardwareVersion())});
    if (!answered)
        return;
    ProtocolSleep(6000ms);
    if (m_upgradeCancelled)
        return;
    AnnounceReady();
    SendEnableSecure();
}
