#pragma once

#include "shared/common/GuardedThread.h"
#include "shared/devices/Device.h"
#include "shared/devices/DriverServices.h"
#include "shared/devices/capabilities/SecureSessionReset.h"
#include "shared/devices/capabilities/TransportSetup.h"
#include "shared/families/wandra/WandraFileGet.h"
#include "shared/families/wandra/WandraPacket.h"
#include "shared/families/wandra/WandraPacketSequence.h"
#include "shared/transfer/PacketPut.h"
#include "shared/transfer/PacketReceiver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class Crypto;
class DeviceHandshakeChannel;
class WandraPutStream;

// The driver of the handheld designer: command words, pass-through packets, file put and get,
// the device's parser, and the secure link. The transport is supplied by the derived class
// (MacWandraDevice): a USB CDC serial line or USB HID reports.
class WandraDevice : public Device,
                     public TransportSetup,
                     public SecureSessionReset,
                     private PacketReceiver::Handler,
                     private PacketPut::Driver {
public:
    // Runs the device secure handshake over the channel while `active` stays set; true when the
    // link became secure.
    using HandshakeRunner = std::function<bool(DeviceHandshakeChannel& channel, const std::atomic<bool>& active)>;

    WandraDevice(const char* deviceId, const DriverServices& services);
    ~WandraDevice() override;

    void SetUseCDCMode(bool useCDC) override { m_useCDC = useCDC; }
    bool GetUseCDCMode() const { return m_useCDC; }
    bool GetSecure() const { return m_secure; }

    bool Open() override;
    // Pass-through: the message goes to the device as one packet; in CDC mode the answers (a
    // packet and those that follow it) go to the client. The last two arguments are not used.
    int Write(unsigned char* data, int length, unsigned char* reply, int* replyLength) override;
    // Stops and joins every thread of the machine, then closes the transport. A put or get cut
    // short by it is reported to the client as failed.
    void Close() override;
    // The client whose session set up the secure link has gone: its transfers and handshake end
    // without a word to anyone, and the link goes back to plain, so that nothing of that session
    // reaches the next client.
    void ForgetSecureSession() override;
    void ProcessMessage(unsigned char* message, int length) override;
    void Initialize() override {}

    // The transport, supplied by the derived class. Each returns the bytes moved, 0 when nothing
    // moved, and for reads -6 when the device answered with a block of zeros.
    virtual int WriteBuffer(unsigned char* data, int length) = 0;
    virtual int ReadBuffer(unsigned char* data, int length) = 0;
    virtual int WriteReadBuffer(unsigned char* out, int outLength, unsigned char* in, int inLength) = 0;
    virtual bool OpenDevice() = 0;
    virtual void CloseDevice() = 0;
    virtual void SetReadTimeout(int milliseconds) = 0;
    // HID mode: waits for the next input report, without a limit, until one comes or the device
    // closes (0 then). The read thread waits here, so that an idle unit costs no wake-ups; the
    // other reads of an HID unit never wait.
    int WaitForReport(unsigned char* data, int length) override = 0;

    // Read time-outs the protocol sets, nominal milliseconds.
    static constexpr int kLongReadTimeout = 10000;
    static constexpr int kFlushReadTimeout = 100;
    static constexpr int kParserReadTimeout = 500;
    // The parser's version answer of an HID unit is awaited this long.
    static constexpr std::chrono::milliseconds kVersionReplyWait{4000};
    // Units below this version get an extra parser-opening reply.
    static constexpr int kFirstCurrentVersion = 191;
    // The longest command text a packet carries (byte 0 is the count, the text ends with a NUL).
    static constexpr int kMaxCommandText = 62;
    // Bounds of device-driven loops: continuation packets of one CDC answer, reads of one CDC
    // flush, and "busy" answers to reopening the parser after a get (with a pause between tries).
    static constexpr int kMaxContinuationPackets = 4096;
    static constexpr int kMaxFlushReads = 4096;
    static constexpr int kMaxBusyRetries = 50;
    static constexpr std::chrono::milliseconds kBusyRetryPause{100};
    // An HID get that stays silent (PacketReceiver::kGetSilence) asks the device to resend from the
    // expected offset; after this many such silences in a row it fails.
    static constexpr int kMostGetSilences = 3;
    // Out-of-order HID packets after a resend request before it counts as lost: more than the
    // host's report queue and the device's endpoint hold in flight.
    static constexpr int kHidGapsBeforeAnotherResume = 256;

protected:
    // The link's secure flag changed; a transport that encrypts takes up (or drops) m_crypto.
    virtual void SecureLinkChanged() {}

    std::atomic<bool> m_useCDC{false};
    // The link is encrypted (CDC mode only): the transport frames every transfer with the CTR cipher.
    std::atomic<bool> m_secure{false};
    // The link's cipher state after the handshake; the transport encrypts and decrypts with it.
    std::shared_ptr<Crypto> m_crypto;
    const DriverServices m_services;
    // Set by the concrete driver; without it "secure" fails.
    HandshakeRunner m_runHandshake;

private:
    // What taking one get packet did.
    enum class GetStep { Rejected, Duplicate, More, Ended };

    // Each holds the transfer lock for its exchange, so that the handler's thread, the put thread,
    // the handshake thread and the receive thread never interleave their bytes.
    int SendPacket(const WandraPacket& packet);
    int SendBytes(const unsigned char* data, int length);
    int ReceiveBytes(unsigned char* data, int length);
    int ExchangeBytes(const unsigned char* out, int outLength, unsigned char* in, int inLength);
    void SetReadTimeoutLocked(int milliseconds);

    void SendToClientText(std::initializer_list<unsigned char> bytes);
    void SendProgress(uint32_t position, uint32_t total);
    void SetSecureLink(bool secure);

    void FlushReadQueue(int mostReads = kMaxFlushReads);
    void ProcessFilePut(const unsigned char* message, int length);
    void ProcessFileGet(const unsigned char* message, int length);
    void StopTransfer();
    void Cancel();
    void OpenParser();
    void CloseParser();
    void StartHandshake();
    void Unsecure();
    // Tells the device to leave encrypted mode, discards what it still sends, and drops the cipher.
    void LeaveSecureMode();

    void FilePutThread(WandraPutStream& put);
    // The put thread's link and client.
    int SendPutPacket(const WandraPacket& packet) override;
    int ReceivePutAnswer(WandraPacket& answer) override;
    void SetPutAnswerReadTimeout(int milliseconds) override;
    void RestoreReadTimeout() override;
    void ReportPut(const unsigned char* message, int length) override;
    // The HID receive thread's calls.
    bool AwaitsGetPackets() const override { return m_getInProgress; }
    void Receive(const WandraPacket& packet) override;
    void GetWentSilent() override;
    void DiscardEnded() override;
    void AbandonGet();
    void HandshakeThread();
    void TakeVersionReply(const WandraPacket& packet);

    // The gap and duplicate check, then the packet's data; under m_getMutex.
    GetStep TakeGetPacket(const WandraPacket& packet);
    bool GetDataRead(const WandraPacket& packet);
    void FinishGet();
    void FailGet();
    void ReopenParserAfterGet();
    void SendResume(int32_t offset);
    void GetSynchronously();

    std::mutex m_transferMutex;

    // Guards the get's file and sequence; taken before m_transferMutex where both are held.
    std::mutex m_getMutex;
    WandraFileGet m_fileGet;
    WandraPacketSequence m_sequence;
    std::atomic<bool> m_getInProgress{false};
    int m_getSilences = 0;  // under m_getMutex

    std::atomic<bool> m_putInProgress{false};

    std::mutex m_replyMutex;
    std::condition_variable m_replyCondition;
    std::atomic<bool> m_awaitingReply{false};

    GuardedThread m_filePutThread;
    GuardedThread m_handshakeThread;
    // Runs in HID mode; a cancelled get's rest is its discard.
    PacketReceiver m_receiver{*this};
    std::atomic<bool> m_handshakeRunning{false};
};
