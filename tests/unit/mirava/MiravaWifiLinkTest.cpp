/*
 * Tests MiravaWifiLink against LoopbackMachine, a real TCP machine on a private loopback address.
 * Its control port answers from a command-to-answer map, and the test accepts and speaks on its
 * data port directly. Each test builds a machine and opens the link with MiravaWifiLink::Open,
 * which sends the control commands and connects the data port. The tests then check status codes,
 * the version text, how plain reads gather and stop, encryption against independent
 * ReferenceCtrStream ciphers, and closing from another thread. Tests that expect waits install a
 * ScaledSleeper to shorten or stretch them, and the fixture's TearDown puts back a scale of 1.0.
 */
#include "shared/families/mirava/MiravaWifiLink.h"

#include "platform/Sleeper.h"
#include "shared/security/Crypto.h"
#include "PlainAnswerCases.h"
#include "ReferenceCtrStream.h"
#include "WaitUntil.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <future>
#include <ostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
namespace asio = boost::asio;
using asio::ip::tcp;

// Sleeper scale large enough that scaled waits outlast the test, so only Close can end a blocked
// read.
constexpr double kEndlessScale = 10000.0;

// How a port of the machine behaves.
enum class Port { Accepting, Absent, Full };

// A machine on its own loopback address (127.x.y.1) with the real control and data ports, so that
// tests running side by side do not meet. The control port answers the text dialogue; the test
// speaks on the data connection itself.
class LoopbackMachine {
public:
    // `answers` maps each exact command text to the reply the control port writes back; a missing
    // or empty reply leaves the link waiting in silence.
    LoopbackMachine(Port control, Port data, std::map<std::string, std::string> answers)
        : m_answers(std::move(answers))
    {
        // Another test, or a machine simulator, may hold an address: try the next one.
        for (unsigned attempt = 0; attempt < 400; ++attempt) {
            const unsigned slot = (static_cast<unsigned>(::getpid()) * 7 + attempt) % 60000;
            m_address = 0x7F000001UL | (static_cast<unsigned long>(slot / 250 + 1) << 16) |
                        (static_cast<unsigned long>(slot % 250 + 1) << 8);
            // Both ports must bind on the same address, or the address is given up.
            if (Bind(m_control, MiravaWifiLink::kControlPort) && Bind(m_data, MiravaWifiLink::kDataPort))
                break;
            // Closing both acceptors lets the next attempt reopen them, even when only the data
            // port failed to bind.
            Close(m_control);
            Close(m_data);
        }
        // Ports are made absent or full only after a shared address is found, so an absent port is
        // still a free address nobody listens on.
        Prepare(m_control, control, m_controlFiller);
        Prepare(m_data, data, m_dataFiller);
        // Only an accepting control port gets a thread; for absent or full ones nothing is ever
        // accepted.
        if (control == Port::Accepting)
            m_controlThread = std::thread([this] { AnswerControl(); });
    }
    ~LoopbackMachine()
    {
        // The acceptor is closed first, to wake a thread still blocked in accept. The connection
        // shutdown then wakes one blocked in read_some, so the join cannot hang.
        boost::system::error_code ignored;
        m_control.close(ignored);
        m_controlConnection.shutdown(tcp::socket::shutdown_both, ignored);
        if (m_controlThread.joinable())
            m_controlThread.join();
    }

    unsigned long Address() const { return m_address; }
    // Returns a copy under the lock, because the control thread appends while the test reads.
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    // In non-blocking mode the accept returns at once with an error when no connection is queued,
    // so this tests for a data connection without waiting.
    bool DataConnectionCame()
    {
        m_data.non_blocking(true);
        boost::system::error_code error;
        tcp::socket probe(m_io);
        m_data.accept(probe, error);
        return !error;
    }
    // Blocks until the link's data connection arrives; without an error code, asio throws on
    // failure.
    tcp::socket& AcceptData()
    {
        m_data.accept(m_dataConnection);
        return m_dataConnection;
    }
    tcp::socket& DataConnection() { return m_dataConnection; }
    // asio::write and asio::read loop until every byte is moved, so Receive blocks until `count`
    // bytes came.
    void Send(const Bytes& bytes) { asio::write(m_dataConnection, asio::buffer(bytes)); }
    Bytes Receive(size_t count)
    {
        Bytes bytes(count);
        asio::read(m_dataConnection, asio::buffer(bytes));
        return bytes;
    }
    // The control connection ended (the link closed it).
    std::future<void> ControlEnded() { return m_controlEnded.get_future(); }

private:
    // Each call overwrites `error`, so the result is the outcome of bind, which also fails if open
    // did.
    bool Bind(tcp::acceptor& acceptor, int port)
    {
        boost::system::error_code error;
        acceptor.open(tcp::v4(), error);
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        acceptor.bind(tcp::endpoint(asio::ip::address_v4(static_cast<uint32_t>(m_address)), port), error);
        return !error;
    }
    static void Close(tcp::acceptor& acceptor)
    {
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    // A full port holds one connection it never accepts, so the kernel drops the next request.
    void Prepare(tcp::acceptor& acceptor, Port behaviour, tcp::socket& filler)
    {
        // With the acceptor closed, nothing listens at the address, so the link's connection is
        // refused.
        if (behaviour == Port::Absent) {
            Close(acceptor);
            return;
        }
        // Backlog 0 plus the filler connection leaves no room in the queue; an accepting port
        // keeps a backlog of 4.
        acceptor.listen(behaviour == Port::Full ? 0 : 4);
        if (behaviour == Port::Full)
            filler.connect(acceptor.local_endpoint());
    }
    // Each read_some is taken as one whole command of at most 64 bytes, so a command split across
    // segments would be recorded as two.
    void AnswerControl()
    {
        boost::system::error_code error;
        m_control.accept(m_controlConnection, error);
        while (!error) {
            char command[64];
            const size_t length = m_controlConnection.read_some(asio::buffer(command), error);
            if (error)
                break;
            const std::string text(command, length);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commands.push_back(text);
            }
            // Unknown commands and empty answers get no reply, which is how SilentControl keeps
            // the link waiting.
            const auto answer = m_answers.find(text);
            if (answer != m_answers.end() && !answer->second.empty())
                asio::write(m_controlConnection, asio::buffer(answer->second), error);
        }
        // Reached when the link closes the control connection (end of file) or the destructor
        // shuts it down; the promise is set once, since the thread runs once.
        m_controlEnded.set_value();
    }

    // Only synchronous socket calls are made, so this context is never run.
    asio::io_context m_io;
    unsigned long m_address = 0;
    tcp::acceptor m_control{m_io};
    tcp::acceptor m_data{m_io};
    // The fillers hold the single backlog slot of a full port for the machine's lifetime.
    tcp::socket m_controlFiller{m_io};
    tcp::socket m_dataFiller{m_io};
    tcp::socket m_controlConnection{m_io};
    tcp::socket m_dataConnection{m_io};
    // Read by the control thread without the lock, which is sound only because it is const after
    // construction.
    const std::map<std::string, std::string> m_answers;
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::promise<void> m_controlEnded;
    std::thread m_controlThread;
};

// Answers for the three commands an opening link sends: the machine is free, its version, and its
// serial.
const std::map<std::string, std::string> kIdleMachine = {
    {"*status", "#idle"}, {"*version", "#3.1.4"}, {"*serial", "#SN0042"}};

class MiravaWifiLinkTest : public ::testing::Test {
protected:
    // The sleeper is installed for all protocol code, so a test's scale would otherwise carry into
    // the next test.
    void TearDown() override { InstallProtocolSleeper(std::make_shared<ScaledSleeper>(1.0)); }

    // An idle machine whose data connection the test holds.
    std::shared_ptr<MiravaWifiLink> OpenIdleMachine(LoopbackMachine& machine)
    {
        int status = 0;
        // A null version pointer is accepted when the test does not need the version.
        auto link = MiravaWifiLink::Open(machine.Address(), &status, nullptr);
        EXPECT_EQ(status, MiravaWifiLink::kOpened);
        // EXPECT rather than ASSERT, since a helper returning a value cannot ASSERT; callers
        // ASSERT on the null link themselves.
        if (link)
            machine.AcceptData();
        return link;
    }
};

struct OpenCase {
    const char* name;
    Port control;
    Port data;
    std::string statusAnswer;
    int status;
};

// Lets gtest print a failing parameter by its case name rather than as raw bytes.
void PrintTo(const OpenCase& c, std::ostream* out)
{
    *out << c.name;
}

class MiravaWifiOpenTest : public MiravaWifiLinkTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(MiravaWifiOpenTest, StatusTellsWhyTheMachineDidNotOpen)
{
    // Connection attempts that time out wait a scaled 7 s.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.02));
    // A scale of 0.02 makes the 7 s connection wait last 0.14 s.
    const OpenCase& c = GetParam();
    auto answers = kIdleMachine;
    answers["*status"] = c.statusAnswer;
    LoopbackMachine machine(c.control, c.data, answers);
    int status = 0;
    // A sentinel that shows whether Open wrote the version at all.
    std::string version = "untouched";
    auto link = MiravaWifiLink::Open(machine.Address(), &status, &version);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(link != nullptr, c.status == MiravaWifiLink::kOpened);
    if (c.status == MiravaWifiLink::kOpened) {
        EXPECT_TRUE(link->IsOpen());
        EXPECT_EQ(machine.Commands(), (std::vector<std::string>{"*status", "*version", "*serial"}));
    }
    // Busy and SilentControl are the accepting-control cases whose status answer lacks "#idle".
    if (c.control == Port::Accepting && c.statusAnswer.find("#idle") == std::string::npos) {
        // A machine that is not free is only asked for its status.
        EXPECT_EQ(machine.Commands(), std::vector<std::string>{"*status"});
        // The link must not go on to the data port for a machine that is not free.
        EXPECT_FALSE(machine.DataConnectionCame());
        EXPECT_EQ(version, "untouched");
    }
}

// The generator names each instance after its case, such as
// Machines/MiravaWifiOpenTest.StatusTellsWhyTheMachineDidNotOpen/Busy.
INSTANTIATE_TEST_SUITE_P(
    Machines, MiravaWifiOpenTest,
    ::testing::Values(OpenCase{"Idle", Port::Accepting, Port::Accepting, "#idle", MiravaWifiLink::kOpened},
                      OpenCase{"IdleAmongOtherText", Port::Accepting, Port::Accepting, "ok #idle\r\n", MiravaWifiLink::kOpened},
                      OpenCase{"Busy", Port::Accepting, Port::Accepting, "#busy", MiravaWifiLink::kFailed},
                      OpenCase{"SilentControl", Port::Accepting, Port::Accepting, "", MiravaWifiLink::kFailed},
                      OpenCase{"ControlRefused", Port::Absent, Port::Accepting, "#idle", MiravaWifiLink::kFailed},
                      OpenCase{"ControlTimedOut", Port::Full, Port::Accepting, "#idle", MiravaWifiLink::kTimedOut},
                      OpenCase{"DataRefused", Port::Accepting, Port::Absent, "#idle", MiravaWifiLink::kFailed},
                      OpenCase{"DataTimedOut", Port::Accepting, Port::Full, "#idle", MiravaWifiLink::kTimedOut}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

struct VersionCase {
    const char* name;
    std::string answer;
    std::string version;
};

void PrintTo(const VersionCase& c, std::ostream* out)
{
    *out << c.name;
}

class MiravaWifiVersionTest : public MiravaWifiLinkTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(MiravaWifiVersionTest, VersionIsTheAnswerWithoutItsFirstCharacter)
{
    auto answers = kIdleMachine;
    // Only the version answer changes; status stays "#idle", so the link opens in every case.
    answers["*version"] = GetParam().answer;
    LoopbackMachine machine(Port::Accepting, Port::Accepting, answers);
    int status = 0;
    std::string version;
    auto link = MiravaWifiLink::Open(machine.Address(), &status, &version);
    // ASSERT, because the version is only meaningful once the link opened.
    ASSERT_EQ(status, MiravaWifiLink::kOpened);
    EXPECT_EQ(version, GetParam().version);
}

// Terminated is built with an explicit length of 9 so the NUL and "zz" are really sent; the
// version stops at the NUL. FillsTheAnswerBuffer sends 128 bytes, and all but the first make the
// version.
INSTANTIATE_TEST_SUITE_P(
    Answers, MiravaWifiVersionTest,
    ::testing::Values(VersionCase{"Plain", "#3.1.4", "3.1.4"},
                      VersionCase{"Terminated", std::string("#3.1.4\0zz", 9), "3.1.4"},
                      // A full answer buffer with no terminator: nothing read past it.
                      VersionCase{"FillsTheAnswerBuffer", "V" + std::string(127, '9'), std::string(127, '9')},
                      VersionCase{"OnlyOneCharacter", "#", ""}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaWifiLinkTest, PlainReadGathersSegmentsUntilTheLengthCame)
{
    LoopbackMachine machine(Port::Accepting, Port::Accepting, kIdleMachine);
    auto link = OpenIdleMachine(machine);
    ASSERT_NE(link, nullptr);
    // Three 4-byte pieces 20 ms apart arrive as separate segments, so a single socket read would
    // return only 4.
    std::thread sender([&machine] {
        for (unsigned char piece = 1; piece <= 3; ++piece) {
            machine.Send(Bytes(4, piece));
            std::this_thread::sleep_for(20ms);
        }
    });
    unsigned char buffer[12] = {};
    // Read returns only once all 12 requested bytes have been gathered from the three segments.
    EXPECT_EQ(link->Read(buffer, 12), 12);
    sender.join();
    EXPECT_EQ(Bytes(buffer, buffer + 12), (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
}

struct PlainReadCase {
    const char* name;
    Bytes fromMachine;
    int length;
    int result;
};

void PrintTo(const PlainReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class MiravaWifiPlainReadTest : public MiravaWifiLinkTest, public ::testing::WithParamInterface<PlainReadCase> {};

TEST_P(MiravaWifiPlainReadTest, ReadEndsWhenNothingMoreComesAndTellsAZeroBlock)
{
    // Shortens the link's waits so the silent case ends quickly.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.05));
    LoopbackMachine machine(Port::Accepting, Port::Accepting, kIdleMachine);
    auto link = OpenIdleMachine(machine);
    ASSERT_NE(link, nullptr);
    // The read gives up after this much silence, and returns what it has gathered by then.
    link->SetReadTimeout(1000);
    if (!GetParam().fromMachine.empty())
        machine.Send(GetParam().fromMachine);
    // `length` is how many bytes Read may take; `result` is what it returns.
    Bytes buffer(static_cast<size_t>(GetParam().length));
    EXPECT_EQ(link->Read(buffer.data(), GetParam().length), GetParam().result);
    // The link goes on: a late answer is read by the next read.
    EXPECT_TRUE(link->IsOpen());
    // A byte sent after the read gave up must still arrive, proving the read kept no stale state
    // and left the connection open.
    machine.Send({0x2A});
    unsigned char late = 0;
    EXPECT_EQ(link->Read(&late, 1), 1);
    EXPECT_EQ(late, 0x2A);
}

// Precondition: `bytes` is not empty. A 1 in the first byte keeps the block from being all zeros.
Bytes WithStatus(Bytes bytes)
{
    bytes[0] = 1;
    return bytes;
}

// A zero block needs 16 zero bytes: 15 zeros come back as 15. When 24 zeros fill a 24-byte read,
// it is still reported as a zero block, and the late byte that follows shows all 24 were consumed.
INSTANTIATE_TEST_SUITE_P(
    Answers, MiravaWifiPlainReadTest,
    ::testing::Values(PlainReadCase{"SilentMachine", {}, 16, 0},
                      PlainReadCase{"ShortAnswer", {48, 0, 0, 0, 8, 0}, 64, 6},
                      PlainReadCase{"ZeroBlock", Bytes(16, 0), 64, MiravaLink::kZeroBlock},
                      PlainReadCase{"ZerosBeyondAZeroBlock", Bytes(24, 0), 24, MiravaLink::kZeroBlock},
                      PlainReadCase{"FifteenZeros", Bytes(15, 0), 64, 15},
                      PlainReadCase{"SixteenBytesNotAllZero", WithStatus(Bytes(16, 0)), 64, 16}),
    [](const ::testing::TestParamInfo<PlainReadCase>& info) { return std::string(info.param.name); });

class MiravaWifiPlainAnswerTest : public MiravaWifiLinkTest, public ::testing::WithParamInterface<PlainAnswerCase> {};

TEST_P(MiravaWifiPlainAnswerTest, AnswerReadStopsAtTheLengthItsHeaderCounts)
{
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(0.05));
    LoopbackMachine machine(Port::Accepting, Port::Accepting, kIdleMachine);
    auto link = OpenIdleMachine(machine);
    ASSERT_NE(link, nullptr);
    link->SetReadTimeout(1000);
    machine.Send(GetParam().fromMachine);
    Bytes in(static_cast<size_t>(GetParam().capacity));
    // An empty write makes WriteReadAnswer only read. For example, a status answer is an 8-byte
    // header counting 8, plus an 8-byte body, so it returns 16 and leaves the stray byte for the
    // next Read, which returns 1.
    EXPECT_EQ(link->WriteReadAnswer(nullptr, 0, in.data(), GetParam().capacity), GetParam().answerResult);
    EXPECT_EQ(link->Read(in.data(), GetParam().capacity), GetParam().nextResult);
}

INSTANTIATE_TEST_SUITE_P(Answers, MiravaWifiPlainAnswerTest, ::testing::ValuesIn(PlainAnswerCases()),
                         [](const ::testing::TestParamInfo<PlainAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaWifiLinkTest, WriteReadSendsThenReadsAndAnEmptyWriteOnlyReads)
{
    LoopbackMachine machine(Port::Accepting, Port::Accepting, kIdleMachine);
    auto link = OpenIdleMachine(machine);
    ASSERT_NE(link, nullptr);
    // The machine's reply is queued before the request is written, so WriteRead's read finds it at
    // once.
    const Bytes request = {48, 0, 0, 0, 0, 0, 0, 0};
    machine.Send({9, 9});
    unsigned char answer[2] = {};
    EXPECT_EQ(link->WriteRead(request.data(), 8, answer, 2), 2);
    // The request must reach the machine byte for byte, sent as plain data since the link is not
    // secure.
    EXPECT_EQ(machine.Receive(8), request);
    machine.Send({7});
    // A null buffer with length 0 skips the write and only reads.
    EXPECT_EQ(link->WriteRead(nullptr, 0, answer, 1), 1);
    EXPECT_EQ(answer[0], 7);
}

// The machine's two cipher streams, made independently of the bridge.
class MiravaWifiSecureTest : public MiravaWifiLinkTest {
protected:
    // The link is opened before its data connection carries any cipher text, and SetSecure
    // switches both directions to the key made from these buffers.
    void SetUp() override
    {
        m_link = OpenIdleMachine(m_machine);
        ASSERT_NE(m_link, nullptr);
        auto crypto = std::make_shared<Crypto>();
        ASSERT_EQ(crypto->CreateCTRKey(m_toMachineKey.data(), m_toMachineIv.data(), m_fromMachineKey.data(),
                                       m_fromMachineIv.data()),
                  0);
        m_link->SetSecure(crypto);
    }
    // An encrypted answer: the header (code, count of what follows) and the body.
    void SendAnswer(uint32_t code, const Bytes& body, uint32_t count)
    {
        // Code and count are written as 4-byte little-endian values, the code first.
        Bytes plain(8 + body.size());
        for (int i = 0; i < 4; ++i) {
            plain[static_cast<size_t>(i)] = static_cast<unsigned char>(code >> (8 * i));
            plain[static_cast<size_t>(4 + i)] = static_cast<unsigned char>(count >> (8 * i));
        }
        std::copy(body.begin(), body.end(), plain.begin() + 8);
        m_machine.Send(m_fromMachine.Apply(plain));
    }

    // The key and IV members are declared before the streams, because members initialise in
    // declaration order and the streams are built from them.
    const reference::Bytes m_toMachineKey = reference::Bytes(32, 0x11), m_toMachineIv = reference::Bytes(16, 0x22);
    const reference::Bytes m_fromMachineKey = reference::Bytes(32, 0x33), m_fromMachineIv = reference::Bytes(16, 0x44);
    ReferenceCtrStream m_toMachine{m_toMachineKey, m_toMachineIv};
    ReferenceCtrStream m_fromMachine{m_fromMachineKey, m_fromMachineIv};
    // Constructed before SetUp runs, so the machine already listens when SetUp opens the link.
    LoopbackMachine m_machine{Port::Accepting, Port::Accepting, kIdleMachine};
    std::shared_ptr<MiravaWifiLink> m_link;
};

TEST_F(MiravaWifiSecureTest, WritesAreEncryptedAcrossPiecesAndAnswersDecrypted)
{
    // Byte i is i*7 modulo 256, so the message is not a repeated value and any misplaced byte
    // would show.
    Bytes message(600);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(m_link->Write(message.data(), 600), 600);
    // A CTR stream decrypts with the same operation it encrypts with, so applying the to-machine
    // stream must give back the message.
    EXPECT_EQ(m_toMachine.Apply(m_machine.Receive(600)), message);

    SendAnswer(15, {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}, 12);
    unsigned char answer[64] = {};
    // The link returns header and body together after decrypting: 8 + 12 = 20 bytes.
    ASSERT_EQ(m_link->Read(answer, sizeof answer), 20);
    EXPECT_EQ(Bytes(answer, answer + 20),
              (Bytes{15, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}));

    // The machine's plain "nothing to say" never went through its cipher.
    m_machine.Send(Bytes(8, 0));
    // These zeros are sent plain, outside the cipher, and still read as a zero block while the
    // link is secure.
    EXPECT_EQ(m_link->Read(answer, sizeof answer), MiravaLink::kZeroBlock);
}

struct OversizedCase {
    const char* name;
    uint32_t count;
    int capacity;
    int result;
};

void PrintTo(const OversizedCase& c, std::ostream* out)
{
    *out << c.name;
}

class MiravaWifiOversizedTest : public MiravaWifiSecureTest, public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(MiravaWifiOversizedTest, AnswerLargerThanAllowedIsRefusedAndTheStreamStaysInStep)
{
    const OversizedCase& c = GetParam();
    // A refused answer is sent first, then a valid one whose decryption shows whether the cipher
    // position stayed in step.
    SendAnswer(4, Bytes(c.count, 0x5C), c.count);
    SendAnswer(48, {3, 0, 0, 0}, 4);
    // One byte beyond `capacity`, filled with 0xEE, catches any write past the allowed length.
    Bytes buffer(static_cast<size_t>(c.capacity) + 1, 0xEE);
    EXPECT_EQ(m_link->Read(buffer.data(), c.capacity), c.result);
    if (c.result == 0) {
        EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));
    }
    EXPECT_EQ(buffer.back(), 0xEE);
    // The next answer decrypts as the machine meant it.
    unsigned char next[64] = {};
    // The machine's stream advanced over every byte of the refused answer. Unless the link's
    // stream advanced by as much, this answer would decrypt to noise.
    ASSERT_EQ(m_link->Read(next, sizeof next), 12);
    EXPECT_EQ(Bytes(next, next + 12), (Bytes{48, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0}));
}

// An answer is refused at a count of 4096 or more, or when header plus body exceeds the buffer.
// For example, 4095 + 8 = 4103 fits in 8192, and 56 + 8 = 64 just fills a 64-byte buffer, while 57
// + 8 = 65 does not.
INSTANTIATE_TEST_SUITE_P(
    Counts, MiravaWifiOversizedTest,
    ::testing::Values(OversizedCase{"FourKilobytesInALargeBuffer", 4096, 8192, 0},
                      OversizedCase{"JustBelowFourKilobytes", 4095, 8192, 4103},
                      OversizedCase{"OneMoreThanFitsAfterTheHeader", 57, 64, 0},
                      OversizedCase{"ExactlyFillsTheBuffer", 56, 64, 64},
                      OversizedCase{"AnyBodyInAOneByteBuffer", 5, 1, 0}),
    [](const ::testing::TestParamInfo<OversizedCase>& info) { return std::string(info.param.name); });

TEST_F(MiravaWifiLinkTest, CloseFromAnotherThreadEndsABlockedReadAndBothConnections)
{
    // The read below waits on a timeout of 25500 ms under this scale, so only Close can end it.
    InstallProtocolSleeper(std::make_shared<ScaledSleeper>(kEndlessScale));
    LoopbackMachine machine(Port::Accepting, Port::Accepting, kIdleMachine);
    auto controlEnded = machine.ControlEnded();
    auto link = OpenIdleMachine(machine);
    ASSERT_NE(link, nullptr);
    link->SetReadTimeout(25500);
    // The read runs on its own thread; `reading.waiting` reports that it got blocked, and
    // `reading.result` later gives its return value.
    auto reading = CallOnWaitingThread([&] {
        unsigned char buffer[16];
        return link->Read(buffer, sizeof buffer);
    });
    // Not an ASSERT: the read outlasts the test unless Close ends it.
    EXPECT_TRUE(reading.waiting) << "the read never waited";
    link->Close();
    // A read ended by Close returns 0.
    EXPECT_EQ(reading.result.get(), 0);
    EXPECT_FALSE(link->IsOpen());
    // Returns once the control thread sees the link close the control connection.
    controlEnded.wait();
    unsigned char byte = 0;
    boost::system::error_code error;
    machine.DataConnection().read_some(asio::buffer(&byte, 1), error);
    // End of file on the data connection shows the link closed it too.
    EXPECT_EQ(error, asio::error::eof);
    const unsigned char packet[8] = {4};
    // Writing after Close sends nothing and returns 0.
    EXPECT_EQ(link->Write(packet, 8), 0);
}

}  // namespace
