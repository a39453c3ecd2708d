/*
 * Plays the host's part of the 64-byte packet protocol, apart from the bridge's code. Free
 * functions build command and put packets and read device data packets. ServiceKey repeats the
 * simulator's key derivation over reference SHA-256. HidReportPeer opens a simulated HID unit on
 * the fake bus and queues its input reports from the bus callback until Receive takes them.
 */
#include "PacketPeer.h"

#include "OpenSslReference.h"

#include "platform/HidConnection.h"
#include "platform/fake/FakeBus.h"

#include <algorithm>
#include <cstring>

namespace packetpeer {

Packet Command(const std::string& text, uint8_t count)
{
    Packet p{};
    // A count of 0 means the text's length. Byte 0 holds the count, so at most 63 text bytes fit.
    p[0] = count ? count : static_cast<uint8_t>(text.size());
    std::memcpy(p.data() + 1, text.data(), std::min<size_t>(text.size(), 63));
    return p;
}

std::string TextOf(const Packet& packet)
{
    const auto begin = packet.begin() + 1;
    return std::string(begin, std::find(begin, packet.end(), 0));
}

std::vector<Packet> PutPackets(const std::string& name, const Bytes& file)
{
    // Header and file form one stream. For example, a 20-byte header and a 100-byte file give 120
    // bytes: packets of 63 and 57 bytes, with count bytes 0xBF and 0x39.
    const std::string header = "put f,\"" + name + "\"," + std::to_string(file.size()) + ",";
    Bytes stream(header.begin(), header.end());
    stream.insert(stream.end(), file.begin(), file.end());
    std::vector<Packet> packets;
    for (size_t at = 0; at < stream.size(); at += 63) {
        Packet p{};
        const size_t n = std::min<size_t>(63, stream.size() - at);
        p[0] = static_cast<uint8_t>(n | (at + n < stream.size() ? 0x80 : 0));
        std::memcpy(p.data() + 1, stream.data() + at, n);
        packets.push_back(p);
    }
    return packets;
}

uint32_t OffsetOf(const Packet& packet)
{
    // byte 4 is widened before shifting by 24, so its top bit does not land in an int's sign bit.
    return packet[1] | packet[2] << 8 | packet[3] << 16 | static_cast<uint32_t>(packet[4]) << 24;
}

void AppendPayload(const Packet& packet, Bytes& transfer)
{
    // Only the low six bits count, and they include the 4 offset bytes. Counts under 4 give an
    // empty payload, and the result is capped at 59. For example, 0x3F gives 59 and 10 gives 6.
    const size_t count = std::min<size_t>(std::max(packet[0] & 0x3F, 4) - 4, 59);
    transfer.insert(transfer.end(), packet.begin() + 5, packet.begin() + 5 + static_cast<long>(count));
}

Bytes Pattern(size_t size)
{
    Bytes file(size);
    // i * 31 + 7 truncated to a byte gives 7, 38, 69 and so on; since 31 is odd, the pattern
    // repeats only every 256 bytes.
    for (size_t i = 0; i < size; ++i)
        file[i] = static_cast<uint8_t>(i * 31 + 7);
    return file;
}

Bytes ServiceKey(const std::string& label, const Bytes& bridgeIv, const Bytes& deviceIv, size_t length)
{
    Bytes input(label.begin(), label.end());
    input.insert(input.end(), bridgeIv.begin(), bridgeIv.end());
    input.insert(input.end(), deviceIv.begin(), deviceIv.end());
    Bytes digest = reference::Sha256(input);
    // Resizing cuts the 32-byte digest to length, or pads it with zeros when length exceeds 32.
    digest.resize(length);
    return digest;
}

HidReportPeer::HidReportPeer(FakeBus& bus, int vendorId, int productId, unsigned char reportId) : m_reportId(reportId)
{
    // Only the first matching unit is opened; with none, m_connection stays null and Valid is
    // false.
    const auto units = bus.Enumerate(vendorId, productId);
    if (units.empty())
        return;
    // Each report is copied into a zero-filled packet, at most 64 bytes, and queued under the
    // mutex that Receive waits on.
    m_connection = bus.Open(units.front().devnode, [this](const unsigned char* report, size_t length) {
        Packet p{};
        std::memcpy(p.data(), report, std::min(length, p.size()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back(p);
        m_arrived.notify_all();
    });
}

bool HidReportPeer::Send(const Packet& packet)
{
    // True only when all 64 bytes were written; the peer must be Valid, since m_connection is used
    // without a check.
    return m_connection->WriteReport(m_reportId, packet.data(), packet.size()) == static_cast<int>(packet.size());
}

bool HidReportPeer::Receive(Packet& packet, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also counts a report queued before the wait began; reports come out in arrival
    // order.
    if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_reports.empty(); }))
        return false;
    packet = m_reports.front();
    m_reports.pop_front();
    return true;
}

}  // namespace packetpeer
