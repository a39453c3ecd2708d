#pragma once

#include "shared/devices/Device.h"
#include "shared/devices/capabilities/CutterVersionInfo.h"
#include "shared/devices/capabilities/FirmwareUpgradeLocking.h"
#include "shared/devices/capabilities/SecureSessionReset.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FtdUSB;

// The driver of the serial cutter behind an FTDI converter. It opens the machine at 200,000 baud,
// asks its model and firmware version, decides whether the link must be secure, agrees on the
// link's key with the web service and the machine, and then seals every machine packet in the
// AES-ECB envelope. Cut moves become enciphered cut packets; client packets and the machine's
// answers pass through; firmware images are fed to the machine's boot loader on a thread of their
// own.
//
// One lock per machine (the link lock) covers every exchange on the line and every change of the
// link key, whichever thread makes it: the cutting thread, the message thread, the detector's
// start-up and the firmware thread. It is never held while a signal is emitted.
class VexaDevice : public Device,
                   public CutterVersionInfo,
                   public FirmwareUpgradeLocking,
                   public SecureSessionReset {
public:
    static constexpr unsigned long kBaudRate = 200000;
    static constexpr unsigned long kBootLoaderBaudRate = 14400;
    static constexpr int kUnknownHardware = 99;
    static constexpr int kNoAnswer = -1;
    // A machine's request to redo the secure handshake (it answered with zero bytes).
    static constexpr int kRestartHandshake = -6;
    // The message the handler routes back to ProcessMessage as a secure-mode request: length 8
    // (little-endian), the device index, the payload 0x01 0xAB 0xFF.
    static constexpr std::array<unsigned char, 8> kEnableSecureVexa = {0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAB, 0xFF};

    explicit VexaDevice(const char* deviceId);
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
    bool StartHandshake(const unsigned char* keyPacket, unsigned char* reply);
    // Installs the 32 bytes at the offset named by byte 0 as the link key; always false.
    bool FinishHandshake(const unsigned char* sessionData, int length);
    void RequestKey();
    // The next secure-mode request agrees on a new link key even though one is in force (a new
    // client session brings new credentials). The key in force stays until then.
    void ForgetSecureSession() override;

    void UpdateFirmware(const unsigned char* image, int length);
    // Waits for the firmware-upgrade thread to end.
    void WaitForFirmwareUpgrade();
    void FinishUpgrade();

    bool GetFirmwareUpgradeLock() const override { return m_firmwareUpgradeLock; }
    void SetFirmwareUpgradeLock(bool locked) { m_firmwareUpgradeLock = locked; }
    bool GetHandshakeCompleted() const { return m_handshakeCompleted; }
    unsigned char GetMajorVersion() const override { return m_majorVersion; }
    unsigned char GetMinorVersion() const override { return m_minorVersion; }
    void SetMajorVersion(unsigned char version) override { m_majorVersion = version; }
    void SetMinorVersion(unsigned char version) override { m_minorVersion = version; }
    // A version was read: major above 0, and not exactly 1.0.
    bool GetHasVersion() const override;

    std::shared_ptr<FtdUSB> GetTransport() const { return m_usb; }

    // Whether a machine of this model and firmware needs the secure link.
    static bool RequiresSecureMode(int model, int major, int minor);
    static bool IsKnownModel(int model) { return model == 10 || model == 15 || model == 20; }

private:
    struct Reply {
        std::vector<unsigned char> bytes;
        int count = 0;
    };

    // Closes the transport without touching a cut job (reconnects of the handshake loops); under
    // the link lock.
    void CloseTransport();
    // Closes the transport and ends the cut job, but not the firmware upgrade: the upgrade's own
    // restarts of the machine.
    void CloseLink();
    // The handshake of RequestKey under the link lock; true when the machine is to be announced.
    bool AgreeOnLinkKey();
    // Close, Open and a new handshake in one hold of the link lock; true when the machine is to be
    // announced.
    bool ReconnectSecurely();
    void AnnounceReady();
    Reply Transfer(const unsigned char* data, int length);
    void DrainInput();
    void Report(const std::vector<unsigned char>& bytes);
    void SendEnableSecure();
    void SecureModeRequest();
    void SendRawPacket(unsigned char* data, int length);
    void StartFirmwareUpgrade(const unsigned char* image, int length);
    void FirmareUpgradeThread(std::vector<unsigned char> image);
    // Opens the machine at the boot loader's rate, or switches an open one to it.
    bool OpenForBootLoader();
    bool ProbeBootLoader();
    bool FeedRecords(const unsigned char* records, int total);
    // Opens the machine again after a restart, unless Close ended the upgrade.
    bool ReopenAfterUpgradeStep();
    bool QueryVersionAfterUpgrade(unsigned char* reply);

    std::shared_ptr<FtdUSB> m_usb;
    std::atomic<bool> m_handshakeCompleted{false};
    // Set when the link key in force no longer counts: a new client session, or the machine
    // answered with zeros. The next secure-mode request then runs a handshake.
    std::atomic<bool> m_renewLinkKey{false};
    std::atomic<unsigned char> m_majorVersion{0};
    std::atomic<unsigned char> m_minorVersion{0};
    std::atomic<bool> m_firmwareUpgradeLock{false};
    // The link lock (see the class comment). Recursive: a secure-mode request holds it across
    // Close, Open and the handshake, whose steps take it too.
    std::recursive_mutex m_linkMutex;
    std::mutex m_firmwareMutex;  // guards m_firmwareThread
    std::thread m_firmwareThread;
    std::atomic<bool> m_upgradeRunning{false};
    // Close ends the upgrade: the firmware thread stops at its next step.
    std::atomic<bool> m_upgradeCancelled{false};
    std::atomic<int> m_firmwareLength{0};
};
