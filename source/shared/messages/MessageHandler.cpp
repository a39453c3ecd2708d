#include "shared/messages/MessageHandler.h"

#include "platform/MemoryRelease.h"
#include "platform/Sleeper.h"
#include "shared/common/BridgeLog.h"
#include "shared/devices/DeviceManager.h"
#include "shared/devices/capabilities/NetworkMachine.h"
#include "shared/link/AirLink.h"
#include "shared/link/FrameCodec.h"
#include "shared/messages/ClientAuthenticator.h"
#include "shared/messages/Credentials.h"
#include "shared/messages/DeviceAnnouncer.h"
#include "shared/security/Crypto.h"
#include "shared/messages/SerialDriverInfo.h"
#include "shared/security/Server.h"

#include <chrono>
#include <string>
#include <vector>

MessageHandler::MessageHandler(Parts parts)
    : m_crypto(std::make_shared<Crypto>()), m_server(std::move(parts.server)),
      m_credentials(parts.credentials ? std::move(parts.credentials) : std::make_shared<Credentials>()),
      m_startedFromSync(parts.startedFromSync), m_zerithPort(parts.linkPort),
      m_serialDriver(std::move(parts.serialDriver)), m_deviceManager(std::move(parts.devices))
{
    const bool startedFromSync = m_startedFromSync;
    ClientAuthenticator::ClientSide client;
    client.linkExists = [this] { return Link() != nullptr; };
    client.sendPlain = [this](const unsigned char* body, int length) {
        if (const auto link = Link())
            link->SendPlain(body, length);
    };
    client.setAuthenticated = [this] {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_authenticated = true;
    };
    client.clientReady = [this] {
        // A client that left right after asking hears nothing more: its machines wait, held back,
        // for the next client's authentication.
        const auto link = Link();
        if (!link || !link->SocketActive())
            return;
        if (m_deviceManager) {
            // A secure link may have been set up since the last session ended (a request of the
            // departed client still running): it was agreed without this client's credentials.
            m_deviceManager->ForgetSecureSessions();
            m_deviceManager->SetReadyToAccept(true);
        }
        if (m_pendingDevicesReplay)
            m_pendingDevicesReplay();
    };
    m_authenticator = std::make_unique<ClientAuthenticator>(m_crypto, m_server, *m_credentials, std::move(client));
    DeviceAnnouncer::Channel channel;
    channel.clientActive = [this] {
        const auto link = Link();
        return link && link->SocketActive();
    };
    channel.authenticated = [this] { return m_authenticated.load(); };
    channel.stopped = [this] { return m_stop.load(); };
    channel.send = [this](const unsigned char* body, int length) { SendToClient(body, length); };
    m_announcer = std::make_unique<DeviceAnnouncer>(startedFromSync, std::move(channel));
    m_pendingDevicesReplay = [this] { ProcessPendingDevices(); };
}

MessageHandler::~MessageHandler()
{
    // Nothing that calls back into the handler may outlive it.
    Shutdown();
}

bool MessageHandler::SayHelloToServer()
{
    return m_authenticator->SayHelloToServer();
}

bool MessageHandler::CheckAuthentication(const unsigned char* data, int length)
{
    return m_authenticator->CheckAuthentication(data, length);
}

void MessageHandler::UserKeyResponse(const unsigned char* key1, int length1, const unsigned char* key2, int length2)
{
    m_authenticator->UserKeyResponse(key1, length1, key2, length2);
}

void MessageHandler::SetPendingDevicesReplay(std::function<void()> replay)
{
    m_pendingDevicesReplay = std::move(replay);
}

void MessageHandler::Run()
{
    // Binds of the client link's port before the daemon gives up, and the pause between two.
    constexpr int kListenAttempts = 5;
    constexpr std::chrono::milliseconds kListenRetryGap(200);

    StartDevices();
    bool listening = StartLink();
    // A copy that has just ended another one may find the port held a moment longer by what the
    // ended copy left behind.
    for (int attempt = 1; !listening && attempt < kListenAttempts && !m_stop; ++attempt) {
        ProtocolSleep(kListenRetryGap);
        listening = Link()->StartListening();
    }
    if (!listening) {
        LogError("cannot listen on %s port %d", AirLink::s_address, m_zerithPort);
        Stop();
    } else if (!m_startedFromSync) {
        SayHelloToServer();
    }
    MainLoop();
    Shutdown();
}

void MessageHandler::StartDevices()
{
    if (!m_deviceManager)
        return;
    m_deviceConnections.emplace_back(m_deviceManager->m_dataReadSignal.connect(
        [this](std::shared_ptr<DeviceManager> manager, int deviceIndex, unsigned char* data, int length) {
            DataRead(std::move(manager), deviceIndex, data, length);
        }));
    m_deviceConnections.emplace_back(m_deviceManager->m_usbConnectAddedSignal.connect(
        [this](std::shared_ptr<DeviceManager> manager, int deviceIndex) {
            USBConnectAdded(std::move(manager), deviceIndex);
        }));
    m_deviceConnections.emplace_back(m_deviceManager->m_deviceAddedSignal.connect(
        [this](std::shared_ptr<DeviceManager> manager, int deviceIndex, int status) {
            DeviceAdded(std::move(manager), deviceIndex, status);
        }));
    m_deviceConnections.emplace_back(m_deviceManager->m_deviceRemovedSignal.connect(
        [this](std::shared_ptr<DeviceManager> manager, int deviceIndex) {
            DeviceRemoved(std::move(manager), deviceIndex);
        }));
    m_deviceConnections.emplace_back(m_deviceManager->m_internalCommandSignal.connect(
        [this](std::shared_ptr<DeviceManager> manager, unsigned char* data, int length) {
            InternalCommand(std::move(manager), data, length);
        }));
    m_deviceConnections.emplace_back(m_deviceManager->m_busyEndedSignal.connect([this] {
        // Taken so that the main loop cannot miss the wake-up between its test and its wait.
        { std::lock_guard<std::mutex> lock(m_queueMutex); }
        m_queueCondition.notify_all();
    }));
    // Machines attached already are reported as soon as the watches start: only now is every
    // report heard.
    m_deviceManager->StartDetectors();
    m_deviceManager->QueryForDevices(true);
}

bool MessageHandler::StartLink()
{
    auto link = std::make_shared<AirLink>(m_zerithPort, true);
    link->m_acceptSignal.connect([this](std::shared_ptr<AirLink> l) { AcceptZerith(std::move(l)); });
    link->m_receiveSignal.connect([this](std::shared_ptr<AirLink> l) { ReceiveZerith(std::move(l)); });
    link->m_socketResetSignal.connect([this](std::shared_ptr<AirLink> l) { SocketResetZerith(std::move(l)); });
    // The body of a large frame is read straight into the frame, once its length is known.
    link->SetReceiveTarget([this] {
        const FrameAssembler::Room tail = m_assembler.FreeTail();
        return AirLink::ReceiveTarget{tail.data, tail.length};
    });
    std::atomic_store(&m_link, link);
    const bool listening = link->StartListening();
    // A copy started by the updater treats its client as authenticated and talks plain frames.
    if (m_startedFromSync) {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_authenticated = true;
    }
    return listening;
}

void MessageHandler::MainLoop()
{
    while (!m_stop) {
        std::shared_ptr<Message> message;
        {
            // Messages wait while a machine starts up; the manager wakes this wait when the last
            // start-up ends.
            std::unique_lock<std::mutex> lock(m_queueMutex);
            m_queueCondition.wait(lock, [this] {
                return m_stop || (!m_messageQueue.empty() && !(m_deviceManager && m_deviceManager->DeviceBusy()));
            });
            if (m_stop)
                break;
            message = PopFrontLocked();
        }
        if (message->EndsSession()) {
            EndSession(message->Session());
            continue;
        }
        // A client message never outlives its session (the end marker follows it), but a message
        // from another session must not be answered in this one; nor is one answered when nobody is
        // left to hear it, because its client can no longer be written to.
        const auto link = Link();
        const bool answerable =
            message->Internal() || (message->Session() == m_session && !(link && link->ClientLost()));
        if (answerable)
            ProcessMessage(message->Data(), message->Length(), message->Internal());
        Release(std::move(message));
    }
}

void MessageHandler::Release(std::shared_ptr<Message> message)
{
    const bool large = static_cast<size_t>(message->Length()) > kOwnMappingThreshold;
    // The queue has let go of it already: this is the last reference.
    message.reset();
    if (large)
        ReturnFreedMemory();
}

void MessageHandler::Shutdown()
{
    Stop();
    // The reverse order of the start. The detectors go first: a machine they are still opening
    // or starting up reports to the handler, so those reports end while everything they reach is
    // still there. Then the link, then the machines, whose closing gives the serial cutter's
    // converter back to the kernel driver.
    if (m_deviceManager)
        m_deviceManager->StopDetectors();
    if (auto link = Link())
        link->Close();
    if (m_deviceManager) {
        m_deviceManager->CloseAllDevices();
        m_deviceConnections.clear();
        m_deviceManager.reset();
    }
    if (m_serialDriver)
        m_serialDriver->cleanUp();
}

void MessageHandler::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_stop = true;
    }
    m_queueCondition.notify_all();
    m_queueSpaceCondition.notify_all();
}

std::shared_ptr<AirLink> MessageHandler::Link() const
{
    return std::atomic_load(&m_link);
}

int MessageHandler::LinkPort() const
{
    const auto link = Link();
    return link ? link->ListeningPort() : 0;
}

void MessageHandler::QueueMessage(std::shared_ptr<Message> message)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (!message->Internal())
            m_queuedClientBytes += static_cast<size_t>(message->Length());
        m_messageQueue.push_back(std::move(message));
    }
    m_queueCondition.notify_one();
}

std::shared_ptr<Message> MessageHandler::PopFrontLocked()
{
    auto message = std::move(m_messageQueue.front());
    m_messageQueue.pop_front();
    if (!message->Internal()) {
        m_queuedClientBytes -= static_cast<size_t>(message->Length());
        if (m_queuedClientBytes < m_queuedClientBytesLimit)
            m_queueSpaceCondition.notify_all();
    }
    return message;
}

std::shared_ptr<Message> MessageHandler::TakeMessage()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (m_messageQueue.empty())
        return nullptr;
    return PopFrontLocked();
}

size_t MessageHandler::QueuedClientBytes() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_queuedClientBytes;
}

void MessageHandler::SetQueuedClientBytesLimit(size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queuedClientBytesLimit = bytes;
    }
    m_queueSpaceCondition.notify_all();
}

void MessageHandler::WaitForQueueSpace()
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    m_queueSpaceCondition.wait(lock, [this] { return m_stop || m_queuedClientBytes < m_queuedClientBytesLimit; });
}

void MessageHandler::AddInternalCommand(const unsigned char* data, int length)
{
    constexpr int kLengthField = static_cast<int>(framecodec::kLengthFieldSize);
    if (data == nullptr || length < kLengthField)
        return;
    QueueMessage(std::make_shared<Message>(data + kLengthField, length - kLengthField, true));
}

void MessageHandler::InternalCommand(std::shared_ptr<DeviceManager>, unsigned char* data, int length)
{
    AddInternalCommand(data, length);
}

void MessageHandler::USBConnectAdded(std::shared_ptr<DeviceManager> manager, int deviceIndex)
{
    m_announcer->USBConnectAdded(manager, deviceIndex);
}

void MessageHandler::DeviceAdded(std::shared_ptr<DeviceManager> manager, int deviceIndex, int status)
{
    m_announcer->DeviceAdded(manager, deviceIndex, status);
}

void MessageHandler::DeviceRemoved(std::shared_ptr<DeviceManager> manager, int deviceIndex)
{
    m_announcer->DeviceRemoved(manager, deviceIndex);
}

void MessageHandler::SendAddDevice(int deviceIndex, int status)
{
    m_announcer->SendAddDevice(m_deviceManager, deviceIndex, status);
}

void MessageHandler::ProcessPendingDevices()
{
    m_announcer->ProcessPendingDevices(m_deviceManager);
}

void MessageHandler::DataRead(std::shared_ptr<DeviceManager> manager, int deviceIndex, unsigned char* data,
                              int length)
{
    if (m_stop || !manager || !manager->GetDevice(deviceIndex) || length < 0 || (length > 0 && data == nullptr))
        return;
    const auto body =
        framecodec::DeviceBody(static_cast<unsigned char>(deviceIndex & 0xFF), data, static_cast<size_t>(length));
    SendToClient(body.data(), static_cast<int>(body.size()));
}

void MessageHandler::SendToClient(const unsigned char* body, int length)
{
    const auto link = Link();
    if (!link)
        return;
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    if (m_authenticated && !m_startedFromSync)
        link->SendEncrypted(m_crypto, body, length);
    else
        link->SendPlain(body, length);
}

void MessageHandler::SendBridgeMessage(const unsigned char* reply, int length)
{
    const auto link = Link();
    if (!link || length < 0 || (length > 0 && reply == nullptr))
        return;
    const auto body = framecodec::ControlReply(reply, static_cast<size_t>(length));
    link->SendPlain(body.data(), static_cast<int>(body.size()));
}

void MessageHandler::AcceptZerith(std::shared_ptr<AirLink> link)
{
    if (m_stop || !link)
        return;
    LogInfo("client connected");
    // The link marks itself active before this returns, so no wait for the thread is needed.
    link->StartCommandThread();
}

void MessageHandler::ReceiveZerith(std::shared_ptr<AirLink> link)
{
    if (!link)
        return;
    if (m_stop)
        return;
    // The bytes are framed where the link read them: they are copied only into their frame, or were
    // read into it already.
    if (link->ReceivedIntoTarget())
        HandleStep(m_assembler.Landed(static_cast<size_t>(link->ReceivedLength())));
    else
        ProcessReceiveBuffer(link->ReceivedData(), link->ReceivedLength());
    // The link reads the next bytes only when this returns: a full queue holds the client back.
    WaitForQueueSpace();
}

void MessageHandler::SocketResetZerith(std::shared_ptr<AirLink> link)
{
    if (m_stop || !link)
        return;
    // The client sends nothing more, but what it sent before is still answered, on its own
    // connection: the session ends when the main loop reaches this marker.
    QueueMessage(Message::SessionEnd(m_session));
}

void MessageHandler::EndSession(uint64_t session)
{
    if (session != m_session)
        return;
    LogInfo("client gone");
    {
        std::lock_guard<std::mutex> lock(m_sessionMutex);
        m_authenticated = m_startedFromSync;
        ++m_session;
    }
    // The connection thread has ended with the client's stream, and the next one starts only after
    // AcceptNextClient below: the framing state is free to reset.
    const bool largeFrameDropped = m_assembler.FrameLength() > kOwnMappingThreshold;
    m_assembler.Reset();
    if (largeFrameDropped)
        ReturnFreedMemory();
    m_errorCount = 0;
    // Machines met from now on wait for the next client's authentication, and the secure links
    // set up with this client's credentials are set up again for the next one.
    if (m_deviceManager) {
        m_deviceManager->SetReadyToAccept(false);
        m_deviceManager->ForgetSecureSessions();
        m_announcer->HoldBackForNextClient(m_deviceManager);
    }
    const auto link = Link();
    if (m_stop || !link)
        return;
    // The listener stays open, so a client that reconnects at once is not turned away.
    if (!link->AcceptNextClient()) {
        LogError("cannot listen again on %s port %d", AirLink::s_address, m_zerithPort);
        Stop();
    }
}

void MessageHandler::ProcessReceiveBuffer(const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0)
        return;
    size_t left = static_cast<size_t>(length);
    while (left > 0) {
        const FrameAssembler::Step step = m_assembler.Append(data, left);
        data += step.consumed;
        left -= step.consumed;
        if (!HandleStep(step))
            return;
    }
}

bool MessageHandler::HandleStep(const FrameAssembler::Step& step)
{
    switch (step.outcome) {
    case FrameAssembler::Outcome::NeedMore:
        return false;
    case FrameAssembler::Outcome::Whole:
        QueueMessage(std::make_shared<Message>(m_assembler.TakeFrame(), false, m_session));
        m_errorCount = 0;
        return true;
    case FrameAssembler::Outcome::BadLength: {
        static const framecodec::Bytes kNak = framecodec::ControlReply({'N', 'A', 'K'});
        SendToClient(kNak.data(), static_cast<int>(kNak.size()));
        CountFramingError();
        return false;
    }
    case FrameAssembler::Outcome::BadClosingByte:
        // A frame of many MiB that went wrong at its very end.
        if (step.frameLength > kOwnMappingThreshold)
            ReturnFreedMemory();
        CountFramingError();
        return false;
    }
    return false;
}

void MessageHandler::CountFramingError()
{
    if (++m_errorCount <= kMaxFramingErrors)
        return;
    if (auto link = Link())
        link->Close();
    Stop();
}

void MessageHandler::ProcessMessage(const unsigned char* data, int length, bool internal)
{
    if (data == nullptr || length < 1)
        return;
    const unsigned char* body = data;
    int bodyLength = length - 1;  // the closing byte is not part of the body

    ByteBuffer plain;
    if (m_authenticated && !internal && !m_startedFromSync) {
        if (bodyLength < 1)
            return;
        plain = m_crypto->DecryptDataWithCBCKey(body, bodyLength);
        if (!plain)
            return;
        body = plain.get();
    }
    if (bodyLength < 1)
        return;

    if (body[0] != framecodec::kControlMarker) {
        if (m_deviceManager)
            m_deviceManager->ProcessMessage(body[0], const_cast<unsigned char*>(body + 1), bodyLength - 1, false);
        return;
    }
    if (bodyLength < 3)
        return;
    const int wordLength = (body[1] << 8) | body[2];
    if (bodyLength < 3 + wordLength)
        return;
    const std::string word(reinterpret_cast<const char*>(body + 3), static_cast<size_t>(wordLength));
    DispatchControl(word, body + 3 + wordLength, bodyLength - 3 - wordLength);
}

void MessageHandler::DispatchControl(const std::string& word, const unsigned char* arguments, int argumentLength)
{
    if (word == "U") {
        // Later frames travel plain until the client authenticates again.
        {
            std::lock_guard<std::mutex> lock(m_sessionMutex);
            m_authenticated = false;
        }
        SayHelloToServer();
    } else if (word == "X") {
        Stop();
    } else if (word == "ping") {
        static const unsigned char kPong[] = {'V'};
        SendBridgeMessage(kPong, 1);
    } else if (word == "A") {
        // A second authentication request while authenticated ends the daemon.
        if (m_authenticated)
            Stop();
        else
            CheckAuthentication(arguments, argumentLength);
    } else if (word == "P") {
        if (argumentLength < 5 || arguments[0] > Device::BraskHid)
            return;
        const unsigned long address = (static_cast<unsigned long>(arguments[1]) << 24) |
                                      (static_cast<unsigned long>(arguments[2]) << 16) |
                                      (static_cast<unsigned long>(arguments[3]) << 8) | arguments[4];
        if (m_deviceManager)
            m_deviceManager->AddSocketDevice(address, static_cast<Device::DeviceType>(arguments[0]));
    } else if (word == "p") {
        if (argumentLength < 1 || !m_deviceManager)
            return;
        const auto device = m_deviceManager->GetDevice(arguments[0]);
        if (!device || !device->GetSocketDevice())
            return;
        if (auto* network = dynamic_cast<NetworkMachine*>(device.get()))
            network->CloseSocket();
        m_deviceManager->RemoveSocketDevice(arguments[0], 0);
    } else if (word == "driverInfo") {
        std::string text = "not available";
        if (m_serialDriver)
            m_serialDriver->driverInfo(&text);
        SendReply("driverInfoResponse", text);
    } else if (word == "driverInstall") {
        std::string text = "not available";
        if (!m_serialDriver || !m_serialDriver->startDriverUpdater(&text))
            text = "error: " + text;
        SendReply("driverInstallResponse", text);
    } else if (word == "driverInstallStatus") {
        SendReply("driverInstallStatusResponse",
                  m_serialDriver ? m_serialDriver->getDriverInstallationStatus() : std::string("not available"));
    } else if (word == "driverQuery") {
        SendReply("driverQueryResponse", m_serialDriver && m_serialDriver->driverUpdateAvailable() ? "true" : "false");
    } else if (word == "getPendingDevices") {
        ProcessPendingDevices();
        static const unsigned char kPendingDone[] = {'P'};
        SendBridgeMessage(kPendingDone, 1);
    }
}

void MessageHandler::SendReply(const std::string& name, const std::string& value)
{
    const std::string body = "R" + name + "," + value;
    SendBridgeMessage(reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
}
