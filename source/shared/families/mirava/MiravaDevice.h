#pragma once

#include "shared/common/GuardedThread.h"
#include "shared/devices/Device.h"
#include "shared/devices/DriverServices.h"
#include "shared/devices/capabilities/HandshakeRestart.h"
#include "shared/devices/capabilities/NetworkMachine.h"
#include "shared/devices/capabilities/SecureSessionReset.h"
#include "shared/devices/capabilities/TextVersionInfo.h"
#include "shared/families/mirava/MiravaKeepAlive.h"
#include "shared/transfer/PacketPut.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Crypto;
class DeviceHandshakeChannel;
class MiravaLink;
class WandraPutStream;

// The protocol of the print-and-cut machine, over whichever link reaches it (its USB serial port
// or its two Wi-Fi connections): the client's machine commands and their answers, the
// print-and-cut state, cut commands with the machine's status, its version, the Wi-Fi keep-alive,
// file put, the machine's command parser, and the secure link.
//
// One recursive lock per machine (the exchange lock) keeps each command together with its answer:
// the handler's thread, the cutting thread, the keep-alive thread, the handshake and the put thread
// each hold it for their whole exchange, so their bytes never interleave on the link. It is never
// held while a thread is joined, nor while a signal is emitted, except by the put thread, whose
// exchange is the whole put: its progress reports go out meanwhile.
class MiravaDevice : public Device,
                     public TextVersionInfo,
                     public NetworkMachine,
                     public HandshakeRestart,
                     public SecureSessionReset,
                     private PacketPut::Driver {
public:
    // Runs the device secure handshake over the channel while `active` stays set; true when the
    // link became secure.
    using HandshakeRunner = std::function<bool(DeviceHandshakeChannel& channel, const std::atomic<bool>& active)>;

    // What a read returns when the machine answered with zero bytes.
    static constexpr int kZeroBlock = -6;
    // SendCutCommand's result without a confirmed answer.
    static constexpr int kCutFailed = -2;
    // Read time-outs the protocol sets, nominal milliseconds.
    static constexpr int kOpenReadTimeout = 3000;
    static constexpr int kCommandReadTimeout = 10000;
    static constexpr int kCutReadTimeout = 30000;
    static constexpr int kFlushReadTimeout = 1;
    static constexpr int kParserReadTimeout = 2000;
    // A client command's answer is read up to this many bytes; a cut command's, a status answer
    // and the ping's up to the machine's block.
    static constexpr int kAnswerCapacity = 512;
    static constexpr int kBlockSize = 4096;
    static constexpr int kParserPacketSize = 64;
    static constexpr int kVersionCapacity = 127;
    static constexpr int kCommandRetries = 3;
    static constexpr int kCutAttempts = 3;
    // The status of a busy machine is asked for this often; a machine still busy after the last
    // poll (30 minutes) is given the command anyway.
    static constexpr std::chrono::milliseconds kBusyPollPause{100};
    static constexpr int kMostBusyPolls = 18000;
    static constexpr std::chrono::milliseconds kModeSwitchPause{250};
    static constexpr int kMostFlushReads = 4096;

    MiravaDevice(const char* deviceId, const DriverServices& services);
    // The derived class closes the machine first: the threads use its hooks.
    ~MiravaDevice() override;

    // Sends one machine command (or, with the parser open, one parser packet). With `out`, the
    // answer goes there (*outLength: its capacity on entry, the result on return) and nothing goes
    // to the client. Returns the bytes written (commands without answer) or read, 0 when nothing
    // moved or the command was malformed, kZeroBlock when the machine answered with zeros.
    int Write(unsigned char* data, int length, unsigned char* out, int* outLength) override;
    // Returns the answer's length when the machine confirmed the command, else kCutFailed.
    int SendCutCommand(Encryptor::CutType type, float x, float y, int waitHint) override;
    void ProcessMessage(unsigned char* data, int length) override;
    // Offers the encrypted mode to the client (not when the updater started the daemon).
    void Initialize() override;

    bool GetHasVersion() const override;
    std::string GetVersion() const override;
    std::string ReadVersion() override;

    // The Wi-Fi machine: opens both connections and learns the version from the control one.
    bool OpenSocket(unsigned long address, int* status) override;
    void CloseSocket() override;
    void SetInPrintCutProcess(bool inProcess) override;
    bool GetInPrintCutProcess() const { return m_inPrintCutProcess; }

    // The handshake on the calling thread; a Wi-Fi machine that became secure is kept alive.
    void DoHandshake() override;
    // The client whose credentials secured the link has gone: a handshake, put or cut job of it
    // ends, the keep-alive stops and the link goes back to plain until the next client's secure request.
    void ForgetSecureSession() override;
    bool GetHandshakeCompleted() const { return m_secure; }
    bool GetParserOpen() const { return m_parserOpen; }

    // The link's operations under the exchange lock; 0 when there is no link.
    int DoWrite(const unsigned char* data, int length);
    int DoRead(unsigned char* data, int length);
    int DoWriteRead(const unsigned char* out, int outLength, unsigned char* in, int inLength);
    // DoWriteRead for a machine message whose answer is a machine message too.
    int DoWriteReadAnswer(const unsigned char* out, int outLength, unsigned char* in, int inLength);
    void SetReadTimeout(int milliseconds);
    void FlushReadBuffer();
    // Whether the link encrypts (the handshake switches it).
    void SetSecureLink(bool secure);

protected:
    // The ways of reaching the machine, supplied by the derived class: its serial port, or its
    // Wi-Fi connections (status 1 connected, 2 failed or not free, 3 timed out; the version text
    // of the control dialogue). Null when the machine cannot be reached.
    virtual std::shared_ptr<MiravaLink> OpenSerialLink() = 0;
    virtual std::shared_ptr<MiravaLink> OpenWifiLink(unsigned long address, int* status, std::string* version) = 0;

    // The serial machine's open: a new link from the hook replaces the old one.
    bool OpenSerialMachine();
    // Ends the cutting, keep-alive and put threads and a handshake, then lets go of the link, and
    // forgets the secure link and the parser mode.
    void CloseMachine();

    void SetHandshakeRunner(HandshakeRunner runner) { m_runHandshake = std::move(runner); }

private:
    enum class Poll { Ready, NotReady, NoAnswer, Interrupted };

    std::shared_ptr<MiravaLink> CurrentLink() const;
    void InstallLink(std::shared_ptr<MiravaLink> link);
    void SetVersion(const char* text, std::size_t length);

    void SendToClientBytes(std::initializer_list<unsigned char> bytes);
    bool WellFormedCommand(const unsigned char* data, int length) const;
    int WriteToParser(const unsigned char* data, int length);
    void TrackPrintCutState(unsigned char code);
    // A serial machine is closed and reopened; then (both kinds) the handshake is run again.
    void Reconnect();
    void ReopenSerialLink();
    void RestartAfterZeros();
    // Asks for the status until the machine is no longer busy; `zeroIsBusy` treats "try again" so.
    Poll AwaitReady(bool zeroIsBusy);
    bool CutInterrupted() const;

    void ProcessFilePut(const unsigned char* message, int length);
    void FilePutThread(WandraPutStream& put);
    // The put thread's link and client, inside the put's exchange.
    int SendPutPacket(const WandraPacket& packet) override;
    int ReceivePutAnswer(WandraPacket& answer) override;
    void SetPutAnswerReadTimeout(int milliseconds) override;
    void RestoreReadTimeout() override;
    void ReportPut(const unsigned char* message, int length) override;
    void StopPut();
    void OpenParser();
    void CloseParser();

    // The keep-alive's ping: a block of code 4, and its answer.
    void SendPing();

    const DriverServices m_services;
    const std::shared_ptr<Crypto> m_crypto;
    HandshakeRunner m_runHandshake;

    std::recursive_mutex m_exchangeMutex;
    mutable std::mutex m_linkMutex;  // guards m_link (the pointer, not the exchanges)
    std::shared_ptr<MiravaLink> m_link;

    std::atomic<bool> m_secure{false};
    std::atomic<bool> m_parserOpen{false};
    std::atomic<bool> m_inPrintCutProcess{false};
    std::atomic<bool> m_putInProgress{false};

    mutable std::mutex m_versionMutex;
    std::string m_version;

    GuardedThread m_filePutThread;
    // Last, so that its thread has ended before anything it uses goes.
    MiravaKeepAlive m_keepAlive{[this] { SendPing(); }, [this] { return m_inPrintCutProcess.load(); }};
};
