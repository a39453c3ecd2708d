// The simulated print-and-cut machine driven by a stand-in for the bridge written here: its own
// message framing and, for the secure link, an independent CTR stream over OpenSSL, on the pty of
// the serial unit, the network machine's TCP ports and the reports of the HID unit.
#include "MiravaSimWifi.h"
#include "MiravaSimulator.h"
#include "OpenSslReference.h"
#include "PacketPeer.h"
#include "ReferenceCtrStream.h"

#include "platform/HidConnection.h"
#include "platform/fake/FakeBus.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace packetpeer;

constexpr int kWait = 2000;    // ms for what must arrive
constexpr int kQuiet = 200;    // ms after which what must not arrive is taken as absent

// Reads four bytes little-endian. The top byte is cast before its shift by 24, so a high bit there
// stays in uint32_t rather than in a promoted int.
uint32_t Le32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24; }

void PutLe32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A machine message is a 4-byte little-endian code, a 4-byte little-endian payload count, then the
// payload. For example, Message(30, {'1', 0}) is 10 bytes, with 30 in byte 0 and 2 in byte 4.
Bytes Message(uint32_t code, const Bytes& payload = {})
{
    Bytes message(8 + payload.size());
    PutLe32(message.data(), code);
    PutLe32(message.data() + 4, static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), message.begin() + 8);
    return message;
}

// The NUL is part of the payload, so the header count includes it: "1.0" goes out as four payload
// bytes.
Bytes CutText(const std::string& text)
{
    Bytes payload(text.begin(), text.end());
    payload.push_back(0);
    return payload;
}

// A parser packet goes onto a byte stream as its plain bytes.
Bytes Raw(const Packet& p) { return Bytes(p.begin(), p.end()); }

// The bridge's end of one byte stream (the serial unit's pty or a TCP connection), with the
// machine-message framing and, once the handshake is done, the encrypted link.
class StreamPeer {
public:
    // Takes ownership of the descriptor. A negative one from a failed open or connect is kept so
    // that Valid can report it.
    explicit StreamPeer(int fd) : m_fd(fd) {}
    ~StreamPeer()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Valid() const { return m_fd >= 0; }
    bool Secure() const { return m_out.has_value(); }
    // Drops both cipher streams, so the next bytes go out and are read unencrypted, as after the
    // machine's secure link ends.
    void Plain()
    {
        m_out.reset();
        m_in.reset();
    }

    void WriteRaw(const Bytes& data) { ASSERT_EQ(::write(m_fd, data.data(), data.size()), static_cast<ssize_t>(data.size())); }
    // Encryption happens at the moment of writing, so messages pass through the outgoing stream in
    // the order they are sent.
    void Write(const Bytes& data) { WriteRaw(m_out ? m_out->Apply(data) : data); }
    // Exactly n bytes, or nothing when they do not come in time.
    std::optional<Bytes> ReadRaw(size_t n, int timeoutMs = kWait)
    {
        Bytes data(n);
        size_t got = 0;
        while (got < n) {
            pollfd in{m_fd, POLLIN, 0};
            // A timeout or poll error ends the read with nothing, and bytes already read are
            // discarded.
            if (::poll(&in, 1, timeoutMs) <= 0)
                return std::nullopt;
            const ssize_t r = ::read(m_fd, data.data() + got, n - got);
            // Zero means the other end closed. A short read just loops for the remaining bytes.
            if (r <= 0)
                return std::nullopt;
            got += static_cast<size_t>(r);
        }
        return data;
    }
    // True when the other end closed the stream.
    bool Ended()
    {
        pollfd in{m_fd, POLLIN, 0};
        uint8_t byte = 0;
        // Only a readable descriptor whose one-byte read returns zero counts as ended. Arriving
        // data or a timeout gives false.
        return ::poll(&in, 1, kWait) == 1 && ::read(m_fd, &byte, 1) == 0;
    }

    // One answer: its 8-byte header (decrypted while secure) and as many bytes as it counts.
    std::optional<Bytes> Answer(int timeoutMs = kWait)
    {
        auto header = ReadRaw(8, timeoutMs);
        if (!header)
            return std::nullopt;
        // The header is decrypted on its own first, so its count is known before the rest is read
        // through the same incoming stream.
        Bytes answer = m_in ? m_in->Apply(*header) : *header;
        const uint32_t count = Le32(answer.data() + 4);
        // A count above 4096 is returned as the bare 8-byte header instead of waiting for that
        // many bytes. Status then rejects it as shorter than 16, and Reply rejects it as not 64.
        if (count > 4096)
            return answer;
        auto rest = ReadRaw(count, timeoutMs);
        if (!rest)
            return std::nullopt;
        const Bytes plain = m_in ? m_in->Apply(*rest) : *rest;
        answer.insert(answer.end(), plain.begin(), plain.end());
        return answer;
    }
    std::optional<Bytes> Ask(const Bytes& message)
    {
        Write(message);
        return Answer();
    }
    std::optional<uint32_t> Status(const Bytes& message)
    {
        // A status answer has at least 16 bytes: the echoed code at 0, the count at 4, and the
        // status word at 12. For example, code 48 comes back with count 8 and status 1.
        const auto answer = Ask(message);
        if (!answer || answer->size() < 16)
            return std::nullopt;
        EXPECT_EQ(Le32(answer->data()), Le32(message.data())) << "the answer names the code it answers";
        return Le32(answer->data() + 12);
    }
    std::optional<Packet> Reply(const Packet& packet)
    {
        Write(Raw(packet));
        // While secure, even a 64-byte parser reply arrives framed, as an 8-byte header with count
        // 56 followed by 56 bytes, so it is read as an answer. Plain, it is exactly 64 raw bytes.
        const auto answer = m_in ? Answer() : ReadRaw(64);
        if (!answer || answer->size() != 64)
            return std::nullopt;
        Packet reply{};
        std::copy(answer->begin(), answer->end(), reply.begin());
        return reply;
    }

    // The bridge's side of the print-and-cut machine's handshake; true once the link is secure.
    bool Handshake()
    {
        // Starts plain, so the zero blocks and key packets travel unencrypted even when a previous
        // link was secure.
        Plain();
        const Bytes zeros(16, 0);
        // Sixteen zero bytes ask for a handshake, and the machine echoes them back before the
        // second zero block and the bridge's IV.
        WriteRaw(zeros);
        if (ReadRaw(16) != zeros)
            return false;
        WriteRaw(zeros);
        Bytes bridgeIv(16);
        // The bridge IV is fixed, 0xA0 through 0xAF.
        for (size_t i = 0; i < 16; ++i)
            bridgeIv[i] = static_cast<uint8_t>(0xA0 + i);
        WriteRaw(bridgeIv);
        // Zero bytes before the machine's IV are skipped.
        Bytes deviceIv;
        // Any zero byte restarts the collection, so the machine's IV is the first run of 16
        // consecutive nonzero bytes.
        while (deviceIv.size() < 16) {
            const auto byte = ReadRaw(1);
            if (!byte)
                return false;
            if ((*byte)[0] == 0)
                deviceIv.clear();
            else
                deviceIv.push_back((*byte)[0]);
        }
        // The public key sent is 32 bytes of 0x22 followed by their SHA-256, 64 bytes in all. The
        // machine's 64-byte reply is only awaited, not checked.
        Bytes publicKey(32, 0x22);
        const Bytes digest = reference::Sha256(publicKey);
        publicKey.insert(publicKey.end(), digest.begin(), digest.end());
        WriteRaw(publicKey);
        if (!ReadRaw(64))
            return false;
        // Four keys are derived from the two IVs. The machine's key and IV drive what the bridge
        // sends (m_out), and the bridge's key and IV drive what it receives (m_in).
        const Bytes deviceKey = ServiceKey("machine key", bridgeIv, deviceIv, 32);
        const Bytes deviceKeyIv = ServiceKey("machine iv", bridgeIv, deviceIv, 16);
        const Bytes bridgeKey = ServiceKey("bridge key", bridgeIv, deviceIv, 32);
        const Bytes bridgeKeyIv = ServiceKey("bridge iv", bridgeIv, deviceIv, 16);
        // The key packet is 96 bytes: machine key 32, machine IV 16, bridge key 32, bridge IV 16,
        // in that order.
        Bytes aesKeyPacket = deviceKey;
        for (const Bytes* part : {&deviceKeyIv, &bridgeKey, &bridgeKeyIv})
            aesKeyPacket.insert(aesKeyPacket.end(), part->begin(), part->end());
        WriteRaw(aesKeyPacket);
        const auto answer = ReadRaw(96);
        // Failure is either no 96-byte answer or an answer whose first byte is zero. Only then do
        // both streams stay unset.
        if (!answer || (*answer)[0] == 0)
            return false;
        m_out.emplace(deviceKey, deviceKeyIv);
        m_in.emplace(bridgeKey, bridgeKeyIv);
        return true;
    }

private:
    int m_fd;
    std::optional<ReferenceCtrStream> m_out;
    std::optional<ReferenceCtrStream> m_in;
};

// Returns a connected socket, or -1 when the connection fails, for example while the machine
// refuses connections. Callers test with Valid or with a comparison below zero.
int Connect(const std::string& address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A network machine on a loopback address no other test uses at the moment.
std::unique_ptr<MiravaSimWifi> StartWifi(std::shared_ptr<MiravaSimRecord> record, std::shared_ptr<MiravaSimFaults> faults)
{
    // Tries up to 50 random addresses in 127.0.100–199.1–250. Start yields null for an address
    // whose ports are taken, so a collision just moves on to the next pick.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::string address = "127.0." + std::to_string(100 + random() % 100) + "." + std::to_string(1 + random() % 250);
        if (auto machine = MiravaSimWifi::Start(address, record, faults, std::make_shared<FileStore>()))
            return machine;
    }
    return nullptr;
}

enum class Transport { Serial, Wifi };

// The same machine behind its serial unit and behind its network data port.
class MiravaStreamTest : public ::testing::TestWithParam<Transport> {
protected:
    // Record and faults are shared with the machine, so each test sets faults and reads what was
    // received directly. Serial plugs product 5 onto a fake bus and opens its pty; Wifi connects
    // to the data port.
    void SetUp() override
    {
        if (GetParam() == Transport::Serial) {
            m_bus = FakeBus::Create();
            m_usb = MiravaSimulator::Plug(m_bus, MiravaSimulator::Personality::Serial, 5, "M1", m_record, m_faults);
            ASSERT_NE(m_usb, nullptr);
            const auto ports = m_bus->FindSerialPorts(5);
            ASSERT_EQ(ports.size(), 1u);
            // O_NOCTTY keeps the pty from becoming this process's controlling terminal.
            m_peer = std::make_unique<StreamPeer>(::open(ports[0].devnode.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        } else {
            m_wifi = StartWifi(m_record, m_faults);
            ASSERT_NE(m_wifi, nullptr);
            m_peer = std::make_unique<StreamPeer>(Connect(m_wifi->Address(), MiravaSimWifi::kDataPort));
        }
        ASSERT_TRUE(m_peer->Valid());
    }
    // Only the serial machine is unplugged here; the network machine goes with its unique_ptr.
    void TearDown() override
    {
        if (m_usb)
            m_usb->Unplug();
    }
    // Only the serial unit reports its parser state. For the network machine this returns true, so
    // the parser checks there hold by construction.
    bool ParserOpen() const { return m_usb ? m_usb->ParserOpen() : true; }

    std::shared_ptr<MiravaSimRecord> m_record = std::make_shared<MiravaSimRecord>();
    std::shared_ptr<MiravaSimFaults> m_faults = std::make_shared<MiravaSimFaults>();
    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<MiravaSimulator> m_usb;
    std::unique_ptr<MiravaSimWifi> m_wifi;
    std::unique_ptr<StreamPeer> m_peer;
};

TEST_P(MiravaStreamTest, AnswersTheCodesThatAreAnsweredAndOnlyThose)
{
    struct Case {
        uint32_t code;
        Bytes payload;
        bool answered;
    };
    // Answered codes come back under their own code with count 8 and status 1; the others get
    // nothing at all.
    const Case cases[] = {
        {48, {}, true},         {44, {}, true},        {5, {}, false},         {6, {1, 2}, false},
        {11, {}, false},        {14, {}, false},       {17, {}, false},        {24, Bytes(40, 9), false},
        {29, {}, false},        {8, {}, true},         {37, Bytes(3, 0), true},
    };
    std::vector<uint32_t> codes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Messages are written back to back and only answered codes are awaited, so a stray answer
        // to an unanswered code would show up as the wrong code at the next awaited answer.
        m_peer->Write(Message(c.code, c.payload));
        codes.push_back(c.code);
        if (!c.answered)
            continue;
        const auto answer = m_peer->Answer();
        ASSERT_TRUE(answer);
        // An unanswered message before would have been answered here under its own code.
        EXPECT_EQ(Le32(answer->data()), c.code);
        EXPECT_EQ(Le32(answer->data() + 4), 8u);
        EXPECT_EQ(Le32(answer->data() + 12), 1u);
    }
    // The record lists every code received, in order, answered or not.
    EXPECT_EQ(m_record->Codes(), codes);
    EXPECT_FALSE(m_peer->ReadRaw(1, kQuiet)) << "no answer to the last unanswered codes";
}

TEST_P(MiravaStreamTest, PingBlockAndVersionAnswer)
{
    // The ping is a 4096-byte block whatever its count says; its zero bytes start no handshake.
    for (const uint32_t count : {0u, 4088u}) {
        Bytes ping = Message(4);
        // Both counts are treated alike: 8 + 4088 = 4096 fills the block exactly, while count 0
        // would otherwise describe an 8-byte message.
        PutLe32(ping.data() + 4, count);
        ping.resize(4096, 0);
        EXPECT_EQ(m_peer->Status(ping), 1u);
    }
    EXPECT_EQ(m_record->Pings().size(), 2u);
    EXPECT_EQ(m_record->Handshakes(), 0);

    // Versions of 5, 0 and 300 characters. The count is 4 plus the length, so 9 for "3.2.1", and
    // the text starts at offset 12.
    for (const std::string& version : {std::string("3.2.1"), std::string(), std::string(300, 'v')}) {
        m_faults->SetVersion(version);
        const auto answer = m_peer->Ask(Message(15));
        ASSERT_TRUE(answer);
        EXPECT_EQ(Le32(answer->data() + 4), 4 + version.size()) << "the count covers four bytes and the text";
        EXPECT_EQ(std::string(answer->begin() + 12, answer->end()), version);
    }
}

TEST_P(MiravaStreamTest, RecordsCutCommandsAndRefusesUnreadableText)
{
    struct Case {
        uint32_t code;
        std::string text;
        std::optional<CutCommand> recorded;  // nothing: answered with status 2
    };
    // The recorded type is the code minus 30 (36 gives 6), and coordinates are kept in
    // thousandths, so "123456.789" becomes 123456789. One number, a non-finite value or three
    // numbers are refused with status 2.
    const Case cases[] = {
        {30, "1.500 -2.250", CutCommand{0, 1500, -2250, false}},
        {32, "0.000 0.000", CutCommand{2, 0, 0, false}},
        {36, "123456.789 0.001", CutCommand{6, 123456789, 1, false}},
        {31, "1.0", std::nullopt},
        {33, "inf 2.0", std::nullopt},
        {34, "1.0 2.0 3.0", std::nullopt},
    };
    std::vector<CutCommand> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(m_peer->Status(Message(c.code, CutText(c.text))), c.recorded ? 1u : 2u);
        if (c.recorded)
            expected.push_back(*c.recorded);
    }
    // A text without its NUL is no cut text either.
    const Bytes unterminated(5, '1');
    EXPECT_EQ(m_peer->Status(Message(30, unterminated)), 2u);
    EXPECT_EQ(m_record->Cuts(), expected);
}

TEST_P(MiravaStreamTest, FaultSwitchesShapeTheAnswers)
{
    // The next two answers carry status 3 whatever the message; the third is normal again.
    m_faults->SetBusy(2);
    EXPECT_EQ(m_peer->Status(Message(48)), 3u);
    EXPECT_EQ(m_peer->Status(Message(30, CutText("1.000 1.000"))), 3u);
    EXPECT_EQ(m_peer->Status(Message(48)), 1u);
    EXPECT_EQ(m_record->Cuts().size(), 1u) << "a busy answer still records the cut";

    // Busy cuts: the cut is refused undone, status requests are not affected.
    m_faults->SetBusyCuts(1);
    // A status request does not use up the busy-cut count; only the following cut does.
    EXPECT_EQ(m_peer->Status(Message(48)), 1u);
    EXPECT_EQ(m_peer->Status(Message(30, CutText("2.000 2.000"))), 3u);
    EXPECT_EQ(m_peer->Status(Message(30, CutText("2.000 2.000"))), 1u);
    EXPECT_EQ(m_record->Cuts().size(), 2u) << "the cut answered busy was carried out";

    // While set, both status requests and cuts get status 2.
    m_faults->SetErrorStatus(true);
    EXPECT_EQ(m_peer->Status(Message(48)), 2u);
    EXPECT_EQ(m_peer->Status(Message(31, CutText("1.000 1.000"))), 2u);
    m_faults->SetErrorStatus(false);

    // The next answer is replaced by a plain 16-byte zero block, and the machine answers normally
    // afterwards.
    m_faults->SendZeroBlocks(1);
    m_peer->Write(Message(48));
    EXPECT_EQ(m_peer->ReadRaw(16), Bytes(16, 0)) << "a plain zero block asks for a handshake";
    EXPECT_EQ(m_peer->Status(Message(48)), 1u);

    m_faults->SetSilent(true);
    m_peer->Write(Message(48));
    EXPECT_FALSE(m_peer->ReadRaw(1, kQuiet));
    m_faults->SetSilent(false);
    EXPECT_EQ(m_peer->Status(Message(48)), 1u);
    // Twelve messages were written in this test, including the one the silent machine left
    // unanswered, and all are in the record.
    EXPECT_EQ(m_record->Codes().size(), 12u) << "a silent machine still reads";
}

TEST_P(MiravaStreamTest, ParserOpensOnTheSerialRequestAndResetEndsIt)
{
    m_faults->SetSerial("SER-42");
    // The serial request switches the stream from machine messages to 64-byte parser packets.
    auto reply = m_peer->Reply(Command("get \":serial\"", 63));
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextOf(*reply), "SER-42");
    EXPECT_TRUE(ParserOpen());
    // Parser packets of 64 bytes now, even with zero bytes where a message header would have them.
    reply = m_peer->Reply(Command("x"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextOf(*reply), "error");

    // "reset" is recorded like any parser text but gets no reply, and it returns the stream to
    // machine messages.
    m_peer->Write(Raw(Command("reset", 6)));
    EXPECT_FALSE(m_peer->ReadRaw(1, kQuiet)) << "reset is not answered";
    EXPECT_EQ(m_peer->Status(Message(48)), 1u) << "machine messages again after reset";
    const std::vector<std::string> texts = {"get \":serial\"", "x", "reset"};
    EXPECT_EQ(m_record->ParserTexts(), texts);
}

TEST_P(MiravaStreamTest, MachineInAnotherModeAnswersZerosUntilTheModeSwitch)
{
    m_faults->SetOtherMode(true);
    m_peer->Write(Raw(Command("get \":serial\"", 63)));
    // In the other mode every byte written is answered by one zero byte, so 64 in gives 64 zeros
    // and 17 in gives 17.
    EXPECT_EQ(m_peer->ReadRaw(64), Bytes(64, 0));
    for (int i = 0; i < 2; ++i) {
        m_peer->Write(Bytes(17, 0));
        EXPECT_EQ(m_peer->ReadRaw(17), Bytes(17, 0));
    }
    Bytes modeSwitch(32, 0);
    std::memcpy(modeSwitch.data() + 16, "MODE0", 5);
    m_peer->Write(modeSwitch);
    // Up to the switch word's last letter the machine still answers zeros; the flush takes them.
    EXPECT_EQ(m_peer->ReadRaw(20), Bytes(20, 0));
    EXPECT_FALSE(m_peer->ReadRaw(1, kQuiet));
    EXPECT_FALSE(m_faults->OtherMode());
    EXPECT_TRUE(ParserOpen());
    const auto reply = m_peer->Reply(Command("get \":serial\"", 63));
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextOf(*reply), m_faults->Serial());
}

TEST_P(MiravaStreamTest, StoresACompletePutAndAnswersAStoppedOne)
{
    const Bytes file = Pattern(1000);
    auto packets = PutPackets("job.bin", file);
    // All but the last packet go out without waiting; only the last one is answered.
    for (size_t i = 0; i + 1 < packets.size(); ++i)
        m_peer->Write(Raw(packets[i]));
    auto reply = m_peer->Reply(packets.back());
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextOf(*reply), "ok");
    // Only the serial simulator exposes its file store here. The network machine was started with
    // its own FileStore, which the test does not keep.
    const auto files = m_usb ? m_usb->Files().List() : std::vector<FileStore::Entry>{};
    if (m_usb) {
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].name, "job.bin");
        EXPECT_EQ(files[0].size, file.size());
    }

    packets = PutPackets("half.bin", file);
    m_peer->Write(Raw(packets[0]));
    // The first data packet may well start with zero bytes: still a put packet.
    reply = m_peer->Reply(Packet{});
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextOf(*reply), "stopped");
    // After the stopped put, the stream takes machine messages again.
    EXPECT_EQ(m_peer->Status(Message(48)), 1u);
}

TEST_P(MiravaStreamTest, HandshakeThenEncryptedMessagesAndZeroBlocks)
{
    ASSERT_TRUE(m_peer->Handshake());
    EXPECT_EQ(m_record->Handshakes(), 1);
    EXPECT_EQ(m_peer->Status(Message(34, CutText("2.000 3.000"))), 1u);
    // Type 4 from code 34, and the last field is true here, where the plain cuts in the other test
    // recorded false.
    EXPECT_EQ(m_record->Cuts().back(), (CutCommand{4, 2000, 3000, true}));
    // A 64-byte answer goes framed too: bytes 4 to 7 count what follows the header.
    const auto reply = m_peer->Reply(Command("get \":serial\"", 63));
    ASSERT_TRUE(reply);
    // 8 header bytes plus a count of 56 make up the 64-byte packet.
    EXPECT_EQ(Le32(reply->data() + 4), 56u);
    // The reset goes out encrypted and, as in plain mode, gets no answer.
    m_peer->Write(Raw(Command("reset", 6)));

    // Asking for a handshake while secure: one header of zeros, which the bridge reads as such.
    m_faults->SendZeroBlocks(1);
    m_peer->Write(Message(48));
    // While secure, the handshake request is a single 8-byte header of zeros, not the 16-byte
    // block of plain mode.
    EXPECT_EQ(m_peer->ReadRaw(8), Bytes(8, 0));
    EXPECT_FALSE(m_peer->ReadRaw(1, kQuiet));
    if (GetParam() == Transport::Serial) {
        // The bridge reopens a serial machine, which ends its secure link on both sides.
        m_peer->Plain();
        EXPECT_EQ(m_peer->Status(Message(48)), 1u);
    } else {
        EXPECT_EQ(m_peer->Status(Message(48)), 1u) << "a network machine's link stays secure";
    }
    ASSERT_TRUE(m_peer->Handshake()) << "a new handshake starts from either state";
    EXPECT_EQ(m_record->Handshakes(), 2);
    EXPECT_EQ(m_peer->Status(Message(48)), 1u);
}

INSTANTIATE_TEST_SUITE_P(SerialAndNetwork, MiravaStreamTest, ::testing::Values(Transport::Serial, Transport::Wifi),
                         [](const auto& info) { return info.param == Transport::Serial ? "Serial" : "Wifi"; });

class MiravaWifiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_machine = StartWifi(m_record, m_faults);
        ASSERT_NE(m_machine, nullptr);
    }
    // Opens a fresh control connection for each dialogue and writes each piece as a separate
    // write. It reads exactly answerLength bytes; with 0 it waits the quiet time for one byte and
    // returns "(none)" if none comes.
    std::string Control(const std::vector<std::string>& pieces, size_t answerLength)
    {
        StreamPeer control(Connect(m_machine->Address(), MiravaSimWifi::kControlPort));
        EXPECT_TRUE(control.Valid());
        for (const auto& piece : pieces)
            control.WriteRaw(Bytes(piece.begin(), piece.end()));
        const auto answer = control.ReadRaw(std::max<size_t>(answerLength, 1), answerLength ? kWait : kQuiet);
        return answer ? std::string(answer->begin(), answer->end()) : "(none)";
    }

    std::shared_ptr<MiravaSimRecord> m_record = std::make_shared<MiravaSimRecord>();
    std::shared_ptr<MiravaSimFaults> m_faults = std::make_shared<MiravaSimFaults>();
    std::unique_ptr<MiravaSimWifi> m_machine;
};

TEST_F(MiravaWifiTest, ControlDialogueAnswersEachWord)
{
    struct Case {
        std::vector<std::string> pieces;
        std::string answer;
    };
    m_faults->SetVersion("4.0.7");
    m_faults->SetSerial("S9");
    const Case cases[] = {
        {{"*status"}, "#idle"},
        {{"*sta", "tus"}, "#idle"},  // a word split over two segments
        {{"*version"}, "#4.0.7"},
        {{"*serial"}, "#S9"},
        {{"junk*status"}, "#idle"},  // what is no word is skipped
        {{"*status*serial"}, "#idle#S9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieces.front());
        EXPECT_EQ(Control(c.pieces, c.answer.size()), c.answer);
    }
    m_faults->SetStatusText("#printing");
    EXPECT_EQ(Control({"*status"}, 9), "#printing");
    m_faults->SetSilent(true);
    EXPECT_EQ(Control({"*status"}, 0), "(none)");
}

TEST_F(MiravaWifiTest, RefusesConnectionsWhileToldAndDropsOpenOnes)
{
    StreamPeer data(Connect(m_machine->Address(), MiravaSimWifi::kDataPort));
    ASSERT_TRUE(data.Valid());
    ASSERT_TRUE(data.Status(Message(48)));

    // Refuse reports whether the machine could switch, so the test stops if it could not.
    ASSERT_TRUE(m_machine->Refuse(true));
    for (const int port : {MiravaSimWifi::kControlPort, MiravaSimWifi::kDataPort})
        EXPECT_LT(Connect(m_machine->Address(), port), 0) << port;
    EXPECT_EQ(data.Status(Message(48)), 1u) << "refusing new connections keeps the open one";

    // Dropping connections ends even the one kept open while refusing.
    m_machine->CloseConnections();
    EXPECT_TRUE(data.Ended());

    ASSERT_TRUE(m_machine->Refuse(false));
    StreamPeer again(Connect(m_machine->Address(), MiravaSimWifi::kDataPort));
    ASSERT_TRUE(again.Valid());
    EXPECT_EQ(again.Status(Message(48)), 1u);
    // Two data connections in all, the first and the one after refusing stopped; the refused
    // attempts never connected.
    EXPECT_EQ(m_machine->DataConnections(), 2);

    EXPECT_EQ(MiravaSimWifi::Start(m_machine->Address(), m_record, m_faults, std::make_shared<FileStore>()), nullptr)
        << "an address whose ports are taken";
}

// The bridge opens and closes a network machine over and over (every "P" and "p" of the client):
// the machine lets go of each connection the bridge closed, not only when told to drop them all.
TEST_F(MiravaWifiTest, ConnectionsTheBridgeClosedAreLetGo)
{
    // Counts this process's open descriptors. The iterator's own descriptor is included in every
    // count alike.
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
    };
    // Each connection is closed at once; the machine has accepted it once its answer came.
    const auto openAndClose = [this] {
        StreamPeer data(Connect(m_machine->Address(), MiravaSimWifi::kDataPort));
        ASSERT_TRUE(data.Valid());
        EXPECT_EQ(data.Status(Message(48)), 1u);
        EXPECT_EQ(Control({"*status"}, 5), "#idle");
    };
    // One cycle runs before the baseline is taken, so anything opened once on first use is already
    // counted.
    openAndClose();
    const auto before = openDescriptors();
    constexpr int kCycles = 20;
    for (int cycle = 0; cycle < kCycles; ++cycle)
        openAndClose();
    // A connection or two may not have been seen to end yet when the next came; one kept per cycle
    // (a socket and a wake pipe each) would be a hundred descriptors more.
    EXPECT_LE(openDescriptors(), before + 6);
    // Each cycle opens one data connection, so 21 in all with the one before the baseline.
    EXPECT_EQ(m_machine->DataConnections(), kCycles + 1);
}

// The bridge's end of the HID unit (output report id 1), each input report as an optional packet.
class HidPeer {
public:
    // Joins the fake bus's HID device by the simulator's vendor id and the given product, with
    // output report id 1.
    HidPeer(FakeBus& bus, int productId) : m_peer(bus, MiravaSimulator::kVendorId, productId, 1) {}
    bool Valid() const { return m_peer.Valid(); }
    void Send(const Packet& p) { ASSERT_TRUE(m_peer.Send(p)); }
    std::optional<Packet> Receive(int timeoutMs = kWait)
    {
        Packet p{};
        return m_peer.Receive(p, timeoutMs) ? std::optional<Packet>(p) : std::nullopt;
    }

private:
    HidReportPeer m_peer;
};

class MiravaHidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bus = FakeBus::Create();
        m_machine = MiravaSimulator::Plug(m_bus, MiravaSimulator::Personality::Hid, 4);
        ASSERT_NE(m_machine, nullptr);
        m_peer = std::make_unique<HidPeer>(*m_bus, 4);
        ASSERT_TRUE(m_peer->Valid());
    }
    void TearDown() override { m_machine->Unplug(); }

    // Only one reply comes for the whole put, after its last packet.
    void Put(const std::string& name, const Bytes& file)
    {
        for (const Packet& p : PutPackets(name, file))
            m_peer->Send(p);
        const auto reply = m_peer->Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(TextOf(*reply), "ok");
    }
    // The payloads of a get's offset packets up to the last one, and their offsets.
    Bytes TakeGet(std::vector<uint32_t>& offsets)
    {
        Bytes transfer;
        while (const auto p = m_peer->Receive()) {
            EXPECT_EQ((*p)[0] & 0x40, 0x40);
            offsets.push_back(OffsetOf(*p));
            AppendPayload(*p, transfer);
            if (!((*p)[0] & 0x80))
                break;
        }
        return transfer;
    }

    std::shared_ptr<FakeBus> m_bus;
    std::shared_ptr<MiravaSimulator> m_machine;
    std::unique_ptr<HidPeer> m_peer;
};

TEST_F(MiravaHidTest, ParserRequestIsAnsweredResetIsNot)
{
    m_machine->Faults().SetSerial("H-7");
    m_peer->Send(Command("get \":serial\"", 63));
    auto reply = m_peer->Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextOf(*reply), "H-7");
    m_peer->Send(Command("reset", 6));
    EXPECT_FALSE(m_peer->Receive(kQuiet));
    m_peer->Send(Command("secure", 6));
    reply = m_peer->Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextOf(*reply), "error") << "no secure link on the HID unit";
    m_machine->Faults().SetSilent(true);
    m_peer->Send(Command("get \":serial\"", 63));
    EXPECT_FALSE(m_peer->Receive(kQuiet));
}

TEST_F(MiravaHidTest, GetSendsTheHeaderThenTheFileAndTakesResumeRequests)
{
    const Bytes file = Pattern(300);
    Put("f.bin", file);
    // The transfer is this 12-byte header followed by the file, 312 bytes in all; offsets count
    // from the header's first byte.
    const std::string header = "\"f.bin\",300,";
    Bytes expected(header.begin(), header.end());
    expected.insert(expected.end(), file.begin(), file.end());

    m_peer->Send(Command("get \"f.bin\""));
    std::vector<uint32_t> offsets;
    EXPECT_EQ(TakeGet(offsets), expected);
    EXPECT_EQ(offsets.front(), 0u);

    // Resume from an offset sends the rest of the transfer from there.
    m_peer->Send(Command("resume 118", 10));
    offsets.clear();
    EXPECT_EQ(TakeGet(offsets), Bytes(expected.begin() + 118, expected.end()));
    EXPECT_EQ(offsets.front(), 118u);

    // A dropped packet leaves a gap the bridge sees by its offset.
    m_machine->Faults().DropPacket(2);
    m_peer->Send(Command("get \"f.bin\""));
    offsets.clear();
    TakeGet(offsets);
    ASSERT_GE(offsets.size(), 2u);
    EXPECT_EQ(offsets[1], 118u);
}

TEST_F(MiravaHidTest, ResumeMinusOneAndTheEndMarkerStopAGet)
{
    m_machine->Files().Store("big", Pattern(200000));
    // 4294967295 is -1 read as an unsigned 32-bit number; both forms stop the transfer.
    for (const char* stop : {"resume -1", "resume 4294967295"}) {
        SCOPED_TRACE(stop);
        m_peer->Send(Command("get \"big\""));
        // One packet of the get must arrive first, so the stop reaches a transfer already running.
        ASSERT_TRUE(m_peer->Receive());
        m_peer->Send(Command(stop, static_cast<uint8_t>(std::strlen(stop))));
        size_t after = 0;
        bool sawLast = false;
        while (const auto p = m_peer->Receive(kQuiet)) {
            ++after;
            sawLast = sawLast || !((*p)[0] & 0x80);
        }
        EXPECT_FALSE(sawLast) << "the stopped transfer ran to its end";
        // The whole file would take about 200000 / 59 = 3389 packets, so fewer after the stop
        // shows it ended early.
        EXPECT_LT(after, 200000u / 59);
    }
    m_peer->Send(Command("get \"missing\""));
    const auto reply = m_peer->Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(TextOf(*reply), "error");
}

TEST(MiravaSimulatorPlug, ProductsFitThePersonalityAndTheUnitsLeaveOnUnplug)
{
    struct Case {
        MiravaSimulator::Personality personality;
        int product;
        bool valid;
    };
    // Serial accepts products 3, 5 and 7, and HID accepts 2 and 6; any other product gives no
    // machine.
    const Case cases[] = {
        {MiravaSimulator::Personality::Serial, 3, true}, {MiravaSimulator::Personality::Serial, 5, true},
        {MiravaSimulator::Personality::Serial, 7, true}, {MiravaSimulator::Personality::Serial, 2, false},
        {MiravaSimulator::Personality::Hid, 2, true},    {MiravaSimulator::Personality::Hid, 6, true},
        {MiravaSimulator::Personality::Hid, 3, false},   {MiravaSimulator::Personality::Hid, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        auto bus = FakeBus::Create();
        auto machine = MiravaSimulator::Plug(bus, c.personality, c.product);
        ASSERT_EQ(machine != nullptr, c.valid);
        if (!machine)
            continue;
        const bool serial = c.personality == MiravaSimulator::Personality::Serial;
        const auto present = [&] {
            // Serial units are found by their ports, HID units by enumerating vendor and product,
            // so both checks see the unit leave on Unplug.
            return serial ? bus->FindSerialPorts(c.product).size() : bus->Enumerate(0x20D3, c.product).size();
        };
        EXPECT_EQ(present(), 1u);
        machine->Unplug();
        EXPECT_EQ(present(), 0u);
    }
}

}  // namespace
