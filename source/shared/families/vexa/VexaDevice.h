#pragma once

#include "shared/devices/Device.h"
#include "shared/devices/capabilities/CutterVersionInfo.h"
#include "shared/devices/capabilities/FirmwareUpgradeLocking.h"
#include "shared/devices/capabilities/SecureSessionReset.h"
#include "shared/families/vexa/VexaFirmwareUpdater.h"

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class Crypto;
class FtdUSB;
class MachineKeyExchange;
class VexaExchange;
struct DriverServices;

// The driver of the serial cutter behind an FTDI converter. It opens the machine at 200,000 baud,
// asks its model and firmware version, decides whether the link must be secure, has the link's key
// agreed with the web service and the machine, and dispatches the client's messages: machine
// packets to the exchange (which seals them while a link key is in force), cut moves as enciphered
// cut packets, firmware images to the upgrade.
//
// One lock per machine (the exchange's link lock) covers every exchange on the line and every change
// of the link key, whichever thread makes it: the cutting thread, the message thread, the
// detector's start-up and the firmware thread. It is never held while a signal is emitted.
class VexaDevice : public Device,
                   public CutterVersionInfo,
                   public FirmwareUpgradeLocking,
                   public SecureSessionReset,
                   private VexaFirmwareUpdater::Driver {
public:
    static constexpr unsigned long kBaudRate = 200000;
    static constexpr unsigned long kBootLoaderBaudRate = VexaFirmwareUpdater::kBootLoaderBaudRate;
    static constexpr int kUnknownHardware = 99;
    static constexpr int kNoAnswer = -1;
    // A machine's request to redo the secure handshake (it answered with zero bytes).
    static constexpr int kRestartHandshake = -6;
    // The message the handler routes back to ProcessMessage as a secure-mode request: length 8
    // (little-endian), the device index, the payload 0x01 0xAB 0xFF.
    static constexpr std::array<unsigned char, 8> kEnableSecureVexa = {0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAB, 0xFF};

    // Takes a web-service client and the session's credentials from the services, and makes its own
    // crypto toolkit and FTDI transport.
    VexaDevice(const char* deviceId, const DriverServices& services);
    ~VexaDevice() override;

    bool Open() override;
    // Sends one machine packet. With a reply buffer, *replyLen gives its capacity on entry and the
    // reply's length on return; without one the answer (or "OK"/"ER") goes to the client. Returns
    // the bytes written (write-only packets) or read, 0 when the device is closed or nothing came,
    // kRestartHandshake when a secure machine answered with zeros.
    int Write(unsigned char* data, int len, unsigned char* reply, int* replyLen) override;
    // -1 when the point cannot be sent (a coordinate below -1 or out of range, no unambiguous
    // cipher block) or the machine refused it or did not answer.
    int SendCutCommand(Encryptor::CutType type, float x, float y, int waitHint) override;
    // Closes the transport, ends a running or paused cut job (it reports its failure) and ends a
    // running firmware upgrade; every thread of the machine has ended when it returns.
    void Close() override;
    void ProcessMessage(unsigned char* data, int len) override;
    void Initialize() override;

    bool OpenWithBaudRate(unsigned long rate);
    bool NeedsSecurityHandshake();
    // Installs the 32 bytes at the offset named by byte 0 as the link key; always false.
    bool FinishHandshake(const unsigned char* sessionData, int length);
    void RequestKey();
    // The next secure-mode request agrees on a new link key even though one is in force (a new
    // client session brings new credentials). The key in force stays until then.
    void ForgetSecureSession() override;

    // Waits for the firmware-upgrade thread to end.
    void WaitForFirmwareUpgrade();

    bool GetFirmwareUpgradeLock() const override { return m_firmwareUpgradeLock; }
    void SetFirmwareUpgradeLock(bool locked) { m_firmwareUpgradeLock = locked; }
    bool GetHandshakeCompleted() const;
    unsigned char GetMajorVersion() const override { return m_majorVersion; }
    unsigned char GetMinorVersion() const override { return m_minorVersion; }
    void SetMajorVersion(unsigned char version) override { m_majorVersion = version; }
    void SetMinorVersion(unsigned char version) override { m_minorVersion = version; }
    // A version was read: major above 0, and not exactly 1.0.
    bool GetHasVersion() const override;

    // Whether a machine of this model and firmware needs the secure link.
    static bool RequiresSecureMode(int model, int major, int minor);
    static bool IsKnownModel(int model) { return model == 10 || model == 15 || model == 20; }

private:
    // Closes the transport without touching a cut job (reconnects of the handshake loops); under
    // the link lock.
    void CloseTransport();
    // The handshake of RequestKey under the link lock; true when the machine is to be announced.
    bool AgreeOnLinkKey();
    // Close, Open and a new handshake in one hold of the link lock; true when the machine is to be
    // announced.
    bool ReconnectSecurely();
    void AnnounceReady();
    void Report(const std::vector<unsigned char>& bytes);
    void SendEnableSecure();
    void SecureModeRequest();
    void SendRawPacket(unsigned char* data, int length);
    void StartFirmwareUpgrade(const unsigned char* image, int length);

    // What the firmware upgrade asks of this driver.
    bool IsOpen() const override { return m_opened; }
    bool OpenForBootLoader() override;
    bool Reopen() override { return Open(); }
    // Closes the transport and ends the cut job, but not the firmware upgrade: the upgrade's own
    // restarts of the machine.
    void CloseLink() override;
    void ReportToClient(const std::vector<unsigned char>& bytes) override { Report(bytes); }
    void TakeVersion(int model, unsigned char major, unsigned char minor) override;
    void ForgetFirmwareVersion() override;
    void AnnounceAfterUpgrade() override;

    const std::shared_ptr<FtdUSB> m_usb;
    // The link's key and the opening of the service's session data.
    const std::shared_ptr<Crypto> m_crypto;
    const std::unique_ptr<VexaExchange> m_exchange;
    const std::unique_ptr<MachineKeyExchange> m_keyExchange;
    VexaFirmwareUpdater m_firmwareUpdater;
    // Set when the link key in force no longer counts: a new client session, or the machine
    // answered with zeros. The next secure-mode request then runs a handshake.
    std::atomic<bool> m_renewLinkKey{false};
    std::atomic<unsigned char> m_majorVersion{0};
    std::atomic<unsigned char> m_minorVersion{0};
    std::atomic<bool> m_firmwareUpgradeLock{false};
};
