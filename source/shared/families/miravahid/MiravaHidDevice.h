#pragma once

#include "shared/common/GuardedThread.h"
#include "shared/devices/Device.h"
#include "shared/devices/capabilities/SecureSessionReset.h"
#include "shared/families/miravahid/MiravaHidFileGet.h"
#include "shared/families/miravahid/MiravaHidGetSequence.h"
#include "shared/families/wandra/WandraPacket.h"
#include "shared/transfer/PacketReceiver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>

class WandraPutStream;

// The driver of the print-and-cut machine attached through USB HID: the handheld designer's
// 64-byte packets, without a secure link. It carries the client's command words to the machine,
// moves files both ways, opens and closes the machine's parser and passes every other message on.
// The machine's packets come through the packet receiver's threads, which hand them to a running
// get or to the client. The transport is supplied by the derived class (MacMiravaHidDevice).
//
// The session capability is taken for its end of a client session: this machine has no secure
// link, but a departed client's transfer must not reach the next client.
class MiravaHidDevice : public Device, public SecureSessionReset, private PacketReceiver::Handler {
public:
    explicit MiravaHidDevice(const char* deviceId);
    ~MiravaHidDevice() override;

    bool Open() override;
    // Pass-through in 64-byte slices, the last one completed with zeros. Returns the last slice's
    // count, or 0 after a failed slice (told to the client) or on a closed unit (told to no one).
    // The last two arguments are not used.
    int Write(unsigned char* data, int length, unsigned char* reply, int* replyLength) override;
    // Stops and joins every thread of the machine, then closes the transport. A put or get cut
    // short by it is reported to the client as failed.
    void Close() override;
    void ProcessMessage(unsigned char* message, int length) override;
    void Initialize() override {}
    // The client session ended: its put or get ends without a word to anyone, and what the machine
    // sent for it and has not been handled is dropped.
    void ForgetSecureSession() override;

    // The transport. Writes send one output report and return the bytes sent, 0 on failure.
    virtual int WriteBuffer(unsigned char* data, int length) = 0;
    // Waits for the next input report until one comes or the unit closes (0 then).
    int WaitForReport(unsigned char* data, int length) override = 0;
    virtual bool OpenDevice() = 0;
    virtual void CloseDevice() = 0;

    // The parser's serial request is answered within this; the client is told it is open this long
    // after asking.
    static constexpr std::chrono::milliseconds kParserAnswerWait{2000};
    // The machine's answer to a complete put is awaited this long before the client is told.
    static constexpr std::chrono::milliseconds kPutAnswerWait{2000};
    static constexpr std::chrono::milliseconds kParserReady{4000};
    // A get that stays silent (PacketReceiver::kGetSilence) asks the machine to resend from the
    // expected offset; after this many such silences in a row it fails.
    static constexpr int kMostGetSilences = 3;
    // The longest command text a packet carries (byte 0 is the count, the text ends with a NUL).
    static constexpr int kMaxCommandText = 62;

private:
    // Each holds the transfer lock for its write, so that the handler's thread, the put thread and
    // the receive thread never interleave their reports, and Close never releases the unit under one.
    int SendPacket(const WandraPacket& packet);
    void SendToClientText(std::initializer_list<unsigned char> bytes);
    void SendProgress(uint32_t position, uint32_t total);

    void ProcessFilePut(const unsigned char* message, int length);
    void ProcessFileGet(const unsigned char* message, int length);
    void Stop();
    void Cancel();
    void OpenParser();
    void CloseParser();
    // Waits until `deadline`, or until `done` holds or the unit closes.
    void WaitUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);
    // The next packet that is not a get's is an answer awaited here (m_awaitingReply), not the client's.
    void ExpectReply();
    // Stops a running put and waits for its thread.
    void EndPut();

    void FilePutThread(WandraPutStream& put);
    // The receive thread's calls.
    bool AwaitsGetPackets() const override { return m_getInProgress; }
    void Receive(const WandraPacket& packet) override;
    // A stopped get has discarded what was left of it.
    void DiscardEnded() override;
    void GetWentSilent() override;

    // Under m_getMutex.
    void TakeGetPacket(const WandraPacket& packet);
    void EndGet(bool succeeded);
    void SendResume(int32_t offset);

    std::mutex m_transferMutex;

    // Guards the get's file and sequence.
    std::mutex m_getMutex;
    MiravaHidFileGet m_fileGet;
    MiravaHidGetSequence m_sequence;
    int m_getSilences = 0;  // under m_getMutex
    std::atomic<bool> m_getInProgress{false};
    std::atomic<bool> m_putInProgress{false};
    // The parser's serial request waits for any answer.
    std::atomic<bool> m_awaitingReply{false};

    // Wakes the parser's waits on an answer or the close.
    std::mutex m_waitMutex;
    std::condition_variable m_waitCondition;

    GuardedThread m_filePutThread;
    // A stopped get discards what is still queued; the get ends once that is done.
    PacketReceiver m_receiver{*this};
};
