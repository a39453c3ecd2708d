#pragma once

#include "shared/devices/Device.h"
#include "shared/devices/capabilities/CutterVersionInfo.h"
#include "shared/devices/capabilities/FirmwareUpgradeLocking.h"
#include "shared/devices/capabilities/SecureSessionReset.h"
#include "shared/devices/capabilities/TransportSetup.h"
#include "shared/families/brask/BraskFirmwareUpgrade.h"
#include "shared/security/MachineKeyChannel.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class Crypto;
class MachineKeyExchange;
struct DriverServices;

// The protocol of the second-generation cutter: the base cutter's count-prefixed packets, version
// query, three-step secure handshake with the web service and AES envelope, with its own cut
// packet (type, x and y as little-endian integers), job commands that reach the cutting thread,
// a status wait before 0x84, and a firmware upgrade through the machine's HID boot loader. The
// unit is a USB serial line in normal operation and a HID unit in its boot loader; a derived class
// supplies the transport for both.
//
// One recursive lock per machine (the I/O lock) covers every exchange on the link: draining the
// input, setting the read time-out and the transfer of each packet, the version query, the
// handshake, and opening and closing the link. It is recursive because the status wait before 0x84
// sends its queries through Write. It is never held while a signal is emitted, nor while the job
// control waits for the cutting thread.
class BraskDevice : public Device,
                    public CutterVersionInfo,
                    public FirmwareUpgradeLocking,
                    public SecureSessionReset,
                    public TransportSetup,
                    private MachineKeyChannel,
                    private BraskFirmwareUpgrade::Machine {
public:
    static constexpr int kUnknownHardware = 99;
    // The machine answered with zeros: the secure handshake must be redone.
    static constexpr int kRestartHandshake = -6;
    // The reply's count byte does not match the length asked for; its bytes stay unread.
    static constexpr int kCountMismatch = -7;
    static constexpr int kPrefixedRead = -1;
    // A chattering machine must not keep the input drain going for ever.
    static constexpr int kMostDrainedReads = 4096;
    // The message the handler routes back to ProcessMessage as a secure-mode request: length 8
    // (little-endian), the device index, the payload 0x01 0xAB 0xFF.
    static constexpr std::array<unsigned char, 8> kEnableSecureBrask = {0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0xAB, 0xFF};

    BraskDevice(const char* deviceId, const DriverServices& services);
    ~BraskDevice() override;

    // Opens the unit of the current mode (serial line or boot loader) if it is not open.
    bool Open() override;
    // Sends one machine packet. With a reply buffer, *replyLen gives its capacity on entry and the
    // reply's count on return; without one the answer (or "OK"/"ER") goes to the client, except for
    // the job commands, whose outcome the cutting thread reports. Returns the bytes written
    // (write-only packets) or the reply's count, 0 when the device is closed or nothing came,
    // kRestartHandshake or kCountMismatch.
    int Write(unsigned char* data, int len, unsigned char* reply, int* replyLen) override;
    // -1 unless the machine confirmed the move (or kRestartHandshake when it asks for a new
    // handshake).
    int SendCutCommand(Encryptor::CutType type, float x, float y, int waitHint) override;
    // Ends a cut job and closes the unit; a transfer running on another thread ends at once. A
    // firmware upgrade goes on: its next step opens the unit again (the machine restarts during it).
    void Close() override;
    void ProcessMessage(unsigned char* data, int len) override;
    void Initialize() override;

    // The transport, supplied by the derived class. Each returns the bytes moved, 0 when nothing
    // moved. ReadBuffer also returns kRestartHandshake and kCountMismatch; its length may be
    // kPrefixedRead (the count byte decides, into a buffer of 256 bytes).
    virtual int WriteBuffer(unsigned char* data, int length) = 0;
    virtual int ReadBuffer(unsigned char* buffer, int length) = 0;
    // How long reads wait from now on; below 100 ms they do not wait.
    virtual void SetReadTimeout(int milliseconds) = 0;
    // WriteBuffer, then (when something was written, or nothing was to be) ReadBuffer.
    int WriteReadBuffer(unsigned char* data, int length, unsigned char* reply, int replyLength);
    // The unit is open and its link alive, or it opened within this many attempts (a second apart).
    bool VerifiedOpen(int attempts) override;

    bool NeedsSecurityHandshake();
    // The machine's side of the handshake: start, status and (when given) the key packet.
    bool StartHandshake(const unsigned char* keyPacket, unsigned char* reply);
    // Installs the 32 bytes at the offset named by byte 0 as the link key; always false.
    bool FinishHandshake(const unsigned char* sessionData, int length);
    void RequestKey();
    // Runs the upgrade on the calling thread and reports its outcome.
    void UpdateFirmware(const unsigned char* image, int length);
    void FinishUpgrade(bool success);
    void ForgetSecureSession() override;

    bool GetFirmwareUpgradeLock() const override { return m_firmwareUpgradeLock; }
    void SetFirmwareUpgradeLock(bool locked) { m_firmwareUpgradeLock = locked; }
    bool GetHandshakeCompleted() const { return m_secure; }
    void SetHidMode(bool on) override { m_hidMode = on; }
    bool GetHidMode() const { return m_hidMode; }
    unsigned char GetMajorVersion() const override { return m_majorVersion; }
    unsigned char GetMinorVersion() const override { return m_minorVersion; }
    void SetMajorVersion(unsigned char version) override { m_majorVersion = version; }
    void SetMinorVersion(unsigned char version) override { m_minorVersion = version; }
    bool GetHasVersion() const override { return m_majorVersion > 0 || m_minorVersion > 0; }

protected:
    // The transport's part of Open and Close. OpenLink and ReleaseLink run under the I/O lock;
    // InterruptLink runs without it, so that a transfer waiting on another thread lets it go.
    virtual bool OpenLink() = 0;
    virtual void ReleaseLink() = 0;
    virtual void InterruptLink() = 0;
    // The open link still reaches the unit (it was not unplugged or restarted meanwhile).
    virtual bool LinkAlive() const = 0;

private:
    struct Reply {
        std::vector<unsigned char> bytes;
        int count = 0;
    };

    // Closes the unit without touching a cut job or an upgrade (reconnects and the upgrade's own
    // restarts). A serial close ends the secure link; the boot loader's leaves it.
    void CloseUnit() override;
    void DrainInput();
    void WaitUntilReady();
    Reply Transfer(const unsigned char* packet, int length);
    bool RunJobCommand(unsigned char command);
    void DeliverReply(unsigned char command, const Reply& answer, unsigned char* reply, int* replyLen);
    // The handshake of RequestKey under the I/O lock; the status to announce the machine with, 0
    // when there is nothing to announce.
    int AgreeOnLinkKey();
    // Close, Open and a new handshake in one hold of the I/O lock, then the announcement.
    void ReconnectSecurely();
    void SecureModeRequest();
    void SendRawPacket(unsigned char* data, int len);
    void ReceiveFirmwareImage(const unsigned char* data, int len);
    void SendEnableSecure();
    void Announce(int status);
    void Report(const std::vector<unsigned char>& bytes);

    // The key agreement's channel to the machine.
    bool IsOpen() const override { return m_opened; }
    bool DeliverKeyPacket(const unsigned char* packet, int length, unsigned char* reply, int replyLength) override;
    void InstallLinkKey(const unsigned char* key) override;

    // What the firmware upgrade asks of this driver.
    bool InHidMode() const override { return m_hidMode; }
    void EnterHidMode() override { m_hidMode = true; }
    int SendToUnit(const unsigned char* data, int length) override;
    bool OpenUnit() override { return Open(); }
    void EndSecureLink() override { m_secure = false; }
    void ReportProgress(int points) override;

    const std::shared_ptr<Crypto> m_crypto;
    const std::unique_ptr<MachineKeyExchange> m_keyExchange;
    std::recursive_mutex m_ioMutex;
    std::atomic<bool> m_secure{false};
    // Set when the link key in force no longer counts: a new client session, or the machine
    // answered with zeros. The next secure-mode request then runs a handshake.
    std::atomic<bool> m_renewLinkKey{false};
    // The web service handed a key packet in the running agreement (under the I/O lock).
    bool m_keyPacketCame = false;
    std::atomic<bool> m_hidMode{false};
    std::atomic<bool> m_firmwareUpgradeLock{false};
    std::atomic<unsigned char> m_majorVersion{0};
    std::atomic<unsigned char> m_minorVersion{0};
};
