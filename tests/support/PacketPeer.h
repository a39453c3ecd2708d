#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeBus;
class HidConnection;

// The bridge's side of the 64-byte packet protocol as the simulator tests play it, written apart
// from the bridge: command packets, put packets, the keys the web-service simulator derives, and
// the host end of a simulated HID unit.
namespace packetpeer {

using Bytes = std::vector<uint8_t>;
using Packet = std::array<uint8_t, 64>;

// A command packet: the count byte (the text's length unless given) and the text.
Packet Command(const std::string& text, uint8_t count = 0);
// The text of a command or reply: from byte 1 to its NUL.
std::string TextOf(const Packet& packet);
// The packets of a put: 63 payload bytes each, 0x80 on all but the last.
std::vector<Packet> PutPackets(const std::string& name, const Bytes& file);
// A device data packet's offset (bytes 1 to 4, little-endian).
uint32_t OffsetOf(const Packet& packet);
// Appends a device data packet's payload (its count bits less the 4 offset bytes) to `transfer`.
void AppendPayload(const Packet& packet, Bytes& transfer);
// A file of recognisable bytes.
Bytes Pattern(size_t size);
// The key material the web service hands out for two IVs, as its simulator derives it.
Bytes ServiceKey(const std::string& label, const Bytes& bridgeIv, const Bytes& deviceIv, size_t length);

// The host end of a HID unit on the fake bus: output reports with a report id, input reports in order.
class HidReportPeer {
public:
    HidReportPeer(FakeBus& bus, int vendorId, int productId, unsigned char reportId);
    bool Valid() const { return m_connection != nullptr; }
    // False when the report could not be written.
    bool Send(const Packet& packet);
    // The next input report; false when none came in time.
    bool Receive(Packet& packet, int timeoutMs = 2000);

private:
    const unsigned char m_reportId;
    std::shared_ptr<HidConnection> m_connection;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<Packet> m_reports;
};

}  // namespace packetpeer
