#pragma once

#include "shared/common/Sharable.h"
#include "shared/link/FrameAssembler.h"
#include "shared/link/Message.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AirLink;
class ClientAuthenticator;
class Credentials;
class Crypto;
class DeviceAnnouncer;
class DeviceManager;
class SerialDriverInfo;
class Server;

// The daemon's hub. It owns the device manager, the client link and the session crypto; it frames
// the client's bytes into messages, queues them together with the commands machines issue, and
// dispatches them one at a time on the main thread. It also forwards machine data to the client.
class MessageHandler : public Sharable<MessageHandler> {
public:
    // While the client's queued messages hold this many bytes or more, the link reads no more from
    // the client (nothing is dropped: the client's writes wait). The queue may go over the bound by
    // the frame that reached it.
    static constexpr size_t kDefaultQueuedClientBytesLimit = 64u * 1024u * 1024u;
    // Framing errors in a row that are tolerated; the next one ends the daemon.
    static constexpr int kMaxFramingErrors = 3;

    // What the handler is built from; the program's composition makes them, tests make their own.
    struct Parts {
        // The updater started this copy: its client counts as authenticated and talks plain frames.
        bool startedFromSync = false;
        // The client link's port on 127.0.0.1 (0: the system picks one).
        int linkPort = 0;
        // The handler's web-service client, for the hello and the client validation.
        std::shared_ptr<Server> server;
        // What the hello and the authentication establish; the machines' key exchanges read it.
        std::shared_ptr<Credentials> credentials;
        // The machines, with their detectors and driver factory; started by StartDevices.
        std::shared_ptr<DeviceManager> devices;
        // The answers to the client's questions about the serial cutter's kernel driver.
        std::shared_ptr<const SerialDriverInfo> serialDriver;
    };

    explicit MessageHandler(Parts parts);
    ~MessageHandler();
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    // Starts the devices and the link, runs the main loop until a stop, then shuts everything down.
    void Run();
    // The stages of Run, in order.
    void StartDevices();
    bool StartLink();
    void MainLoop();
    void Shutdown();

    // Queues a command issued by a machine: a frame whose 4-byte length field is dropped.
    void AddInternalCommand(const unsigned char* data, int length);
    // Dispatches one message: its body followed by the closing byte.
    void ProcessMessage(const unsigned char* data, int length, bool internal);
    // Cuts the bytes of one read into messages and queues them; keeps the start of an incomplete
    // frame for the next read. After a framing error the rest of the read is dropped.
    void ProcessReceiveBuffer(const unsigned char* data, int length);
    // Sends a control reply (what follows the control marker, kind letter first), always plain.
    void SendBridgeMessage(const unsigned char* reply, int length);
    // Sends a body to the client: the link encrypts it while the session encryption is in force
    // and frames it.
    void SendToClient(const unsigned char* body, int length);

    // The bridge hello and the client authentication (see ClientAuthenticator).
    bool SayHelloToServer();
    bool CheckAuthentication(const unsigned char* data, int length);
    void UserKeyResponse(const unsigned char* key1, int length1, const unsigned char* key2, int length2);
    // What runs after each authentication answer: the replay of the held-back machines
    // (ProcessPendingDevices) unless a test replaces it.
    void SetPendingDevicesReplay(std::function<void()> replay);

    // Device manager signals.
    void DataRead(std::shared_ptr<DeviceManager> manager, int deviceIndex, unsigned char* data, int length);
    void InternalCommand(std::shared_ptr<DeviceManager> manager, unsigned char* data, int length);
    void USBConnectAdded(std::shared_ptr<DeviceManager> manager, int deviceIndex);
    void DeviceAdded(std::shared_ptr<DeviceManager> manager, int deviceIndex, int status);
    void DeviceRemoved(std::shared_ptr<DeviceManager> manager, int deviceIndex);
    // Device announcements (see DeviceAnnouncer).
    void SendAddDevice(int deviceIndex, int status);
    void ProcessPendingDevices();
    DeviceAnnouncer& Announcer() { return *m_announcer; }
    // Client link signals.
    void AcceptZerith(std::shared_ptr<AirLink> link);
    void ReceiveZerith(std::shared_ptr<AirLink> link);
    void SocketResetZerith(std::shared_ptr<AirLink> link);

    // Ends the main loop; the handlers do nothing from then on.
    void Stop();

    // Takes the next queued message without dispatching it; empty when none waits.
    std::shared_ptr<Message> TakeMessage();
    // Bytes of client messages waiting for dispatch, and the bound above which the link stops
    // reading from the client.
    size_t QueuedClientBytes() const;
    void SetQueuedClientBytesLimit(size_t bytes);
    bool Stopped() const { return m_stop; }
    bool Authenticated() const { return m_authenticated; }
    int ErrorCount() const { return m_errorCount; }
    // The port the client link listens on (0 before StartLink or after a failure).
    int LinkPort() const;
    std::shared_ptr<DeviceManager> Devices() const { return m_deviceManager; }
    std::shared_ptr<AirLink> Link() const;

private:
    void QueueMessage(std::shared_ptr<Message> message);
    // With m_queueMutex held: removes the front message and counts its bytes out of the queue.
    std::shared_ptr<Message> PopFrontLocked();
    // On the connection thread: waits while the client's queued messages fill the queue.
    void WaitForQueueSpace();
    // On the main thread, once every message of the session was dispatched: forgets the client's
    // state and lets the link accept the next client.
    void EndSession(uint64_t session);
    void DispatchControl(const std::string& word, const unsigned char* arguments, int argumentLength);
    void SendReply(const std::string& name, const std::string& value);
    void CountFramingError();
    // Acts on what the framer made of received bytes: queues a whole frame, answers or counts a
    // fault. True when the rest of the read is to be framed.
    bool HandleStep(const FrameAssembler::Step& step);
    // Lets go of a message taken off the queue, handing the memory of a large one back.
    void Release(std::shared_ptr<Message> message);

    // Guards m_messageQueue, its byte count and the stop flag's transitions the main loop waits for.
    mutable std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;
    // Wakes a connection thread that waits for room in the queue.
    std::condition_variable m_queueSpaceCondition;
    std::deque<std::shared_ptr<Message>> m_messageQueue;
    size_t m_queuedClientBytes = 0;
    size_t m_queuedClientBytesLimit = kDefaultQueuedClientBytesLimit;

    // The client session now served: client messages carry it, and the end of a session counts it
    // on. Only the main thread ends a session; a new client is accepted only after that.
    std::atomic<uint64_t> m_session{1};
    // Held while the session's authentication state changes and while a frame is sent by the client
    // send rule, so that no frame meant for one session is encrypted or sent for the next.
    std::mutex m_sessionMutex;

    // Framing state: touched only on the link's connection thread.
    std::atomic<int> m_errorCount{0};
    FrameAssembler m_assembler;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_authenticated{false};
    std::shared_ptr<AirLink> m_link;
    std::shared_ptr<Crypto> m_crypto;
    std::shared_ptr<Server> m_server;
    std::shared_ptr<Credentials> m_credentials;
    std::unique_ptr<ClientAuthenticator> m_authenticator;
    std::function<void()> m_pendingDevicesReplay;

    const bool m_startedFromSync;
    const int m_zerithPort;
    std::shared_ptr<const SerialDriverInfo> m_serialDriver;
    // Given at construction, started by StartDevices; let go of by Shutdown.
    std::shared_ptr<DeviceManager> m_deviceManager;
    // The handler's slots on the manager's signals; released before the manager and the handler go.
    std::vector<boost::signals2::scoped_connection> m_deviceConnections;
    std::unique_ptr<DeviceAnnouncer> m_announcer;
};
