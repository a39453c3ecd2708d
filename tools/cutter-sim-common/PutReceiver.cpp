/*
 * Reassembles a put from packets. Take starts a put only on a packet whose payload begins with put
 * f," and appends each payload to m_stream until a packet arrives without the more bit. Parse then
 * splits the stream into name, optional extra and content. TakeAndStore turns the outcome into a
 * stored file and the reply text.
 */
#include "PutReceiver.h"

#include "FileStore.h"

#include <cstring>

namespace {

const std::string kPutStart = "put f,\"";

// A decimal size followed by a comma at `at`; the index after the comma.
std::optional<size_t> SizeField(const PutReceiver::Bytes& stream, size_t at, size_t& size)
{
    size = 0;
    size_t i = at;
    while (i < stream.size() && stream[i] >= '0' && stream[i] <= '9' && i - at < 10)
        size = size * 10 + (stream[i++] - '0');
    if (i == at || i >= stream.size() || stream[i] != ',')
        return std::nullopt;
    return i + 1;
}

}  // namespace

PutReceiver::Step PutReceiver::Take(const Packet64::Bytes& packet)
{
    if (!m_active) {
        const size_t length = packet[0] & Packet64::kCountMask;
        if (length < kPutStart.size() || std::memcmp(packet.data() + 1, kPutStart.data(), kPutStart.size()) != 0)
            return Step::NotPut;
        m_active = true;
        m_stream.clear();
    }
    // A starting packet has a count of at least 7, so only a later packet whose byte 0 is zero
    // stops a running put.
    if (packet[0] == 0) {
        m_active = false;
        return Step::Stopped;
    }
    const size_t length = packet[0] & Packet64::kCountMask;
    m_stream.insert(m_stream.end(), packet.begin() + 1, packet.begin() + 1 + static_cast<long>(length));
    // The stream is capped at 256 MiB; a put that grows past it is dropped as malformed.
    if (m_stream.size() > kMaxStream) {
        m_active = false;
        return Step::Malformed;
    }
    if (packet[0] & Packet64::kMore)
        return Step::More;
    m_active = false;
    auto file = Parse(m_stream);
    m_stream.clear();
    if (!file)
        return Step::Malformed;
    m_file = std::move(*file);
    return Step::Complete;
}

PutReceiver::Step PutReceiver::TakeAndStore(const Packet64::Bytes& packet, FileStore& files, std::string& reply)
{
    const Step step = Take(packet);
    reply.clear();
    switch (step) {
    case Step::Complete:
        files.Store(m_file.name, m_file.content);
        reply = "ok";
        break;
    case Step::Stopped:
        reply = "stopped";
        break;
    case Step::Malformed:
        reply = "error";
        break;
    case Step::NotPut:
    case Step::More:
        break;
    }
    return step;
}

std::optional<PutReceiver::File> PutReceiver::Parse(const Bytes& stream)
{
    if (stream.size() < kPutStart.size() || std::memcmp(stream.data(), kPutStart.data(), kPutStart.size()) != 0)
        return std::nullopt;
    size_t nameEnd = kPutStart.size();
    while (nameEnd < stream.size() && stream[nameEnd] != '"')
        ++nameEnd;
    // The name ends at the first quote, and that quote must be followed directly by a comma.
    if (nameEnd + 1 >= stream.size() || stream[nameEnd + 1] != ',')
        return std::nullopt;
    File file;
    file.name.assign(stream.begin() + static_cast<long>(kPutStart.size()), stream.begin() + static_cast<long>(nameEnd));
    const size_t fields = nameEnd + 2;
    // Without the extra field the size comes first; with it, after the first comma. The file's
    // length tells which; when both fit, a firmware upgrade (the one put that carries an extra
    // argument) takes the extra field.
    std::optional<File> withoutExtra, withExtra;
    size_t size = 0;
    if (const auto data = SizeField(stream, fields, size); data && stream.size() - *data == size) {
        withoutExtra = file;
        withoutExtra->content.assign(stream.begin() + static_cast<long>(*data), stream.end());
    }
    size_t comma = fields;
    while (comma < stream.size() && stream[comma] != ',')
        ++comma;
    if (comma < stream.size()) {
        // The extra field runs from after the name up to the next comma, and the size must follow
        // that comma.
        if (const auto data = SizeField(stream, comma + 1, size); data && stream.size() - *data == size) {
            withExtra = file;
            withExtra->extra.assign(stream.begin() + static_cast<long>(fields), stream.begin() + static_cast<long>(comma));
            withExtra->content.assign(stream.begin() + static_cast<long>(*data), stream.end());
        }
    }
    const bool upgrade = file.name.find(":upgrade") != std::string::npos;
    // Example: put f,"n",3,1,x fits both ways (size 3 with content 1,x, or extra 3, size 1 and
    // content x); without :upgrade in the name, the first reading is returned.
    if (withExtra && (upgrade || !withoutExtra))
        return withExtra;
    return withoutExtra;
}
