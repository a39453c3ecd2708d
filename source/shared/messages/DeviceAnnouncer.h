#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class DeviceManager;
struct MachineAnnouncement;

// Tells the design client which machines are attached: the USB-connect notice ('U'), the add
// announcement ('D') and the removal notice ('X'). Events that find no active client, or a client
// that has not authenticated yet, are kept in two pending lists that are replayed on request. Each
// list holds an index at most once, in the order of its first entry. The lists are never emptied by
// a replay; an index leaves them only when its machine is removed while no client is connected.
class DeviceAnnouncer {
public:
    // What the announcer needs from the handler.
    struct Channel {
        std::function<bool()> clientActive;   // a client link exists and is connected
        std::function<bool()> authenticated;  // the client has authenticated
        std::function<bool()> stopped;        // the daemon is stopping
        std::function<void(const unsigned char* body, int length)> send;  // by the client send rule
    };
    using Body = std::vector<unsigned char>;

    static constexpr std::size_t kMaxVersionText = 127;

    DeviceAnnouncer(bool startedFromSync, Channel channel);

    // Device manager events; they run on the detectors' and machines' threads.
    void USBConnectAdded(const std::shared_ptr<DeviceManager>& manager, int deviceIndex);
    void DeviceAdded(const std::shared_ptr<DeviceManager>& manager, int deviceIndex, int status);
    void DeviceRemoved(const std::shared_ptr<DeviceManager>& manager, int deviceIndex);

    // The machine's family settles what the machine is announced with; the announcement is sent.
    void SendAddDevice(const std::shared_ptr<DeviceManager>& manager, int deviceIndex, int status);
    // Replays both pending lists: connect notices first, then the announcements (or, for an
    // authenticated client, the start-up of machines that announce themselves).
    void ProcessPendingDevices(const std::shared_ptr<DeviceManager>& manager);

    // At the end of a client session: machines that are open now are held back for the next
    // client, so it hears of them (and starts up the secure ones) as the first client did, also
    // those announced only to the client that left.
    void HoldBackForNextClient(const std::shared_ptr<DeviceManager>& manager);

    std::vector<int32_t> PendingConnects() const;
    std::vector<int32_t> PendingDevices() const;

    // The bodies of the announcements (control replies); every index, type and version byte is the
    // value's low 8 bits.
    static Body ConnectBody(int deviceIndex, int reportedType, int hardwareVersion);
    static Body RemovalBody(int value);
    static Body AddBody(int deviceIndex, int reportedType, int status, int hardwareVersion, int major, int minor);
    // The form with the firmware version as text (cut to kMaxVersionText), as the print-and-cut
    // machine is announced.
    static Body AddTextBody(int deviceIndex, int reportedType, int status, int hardwareVersion,
                            const std::string& version);

private:
    static Body AddBodyFor(int deviceIndex, const MachineAnnouncement& announcement);
    bool ClientActive() const { return m_channel.clientActive(); }
    void Send(const Body& body);

    const bool m_startedFromSync;
    Channel m_channel;
    mutable std::mutex m_pendingMutex;  // guards both lists
    std::vector<int32_t> m_pendingConnects;
    std::vector<int32_t> m_pendingDevices;
};
