/*
 * Exercises SerialLineTransport over a pseudo-terminal, with the test playing the machine through
 * the master end and the transport holding a LinuxSerialLine opened on the slave's path. Each case
 * starts with no SerialLineOpener installed, so SerialLineTransport::Open succeeds only after a
 * case installs one, while the fixture's transport is built straight from the line. Read cases
 * come from a table of sent bytes, requested and delivered counts and whether the read must last
 * its whole time-out. Closing the master stands for unplugging the unit, so the later cases check
 * reads, writes and drains after an unplug or a Close.
 */
#include "shared/transport/SerialLineTransport.h"

#include "platform/Platform.h"
#include "platform/SerialLineOpener.h"
#include "platform/linux/LinuxSerialLine.h"
#include "platform/linux/LinuxSerialLineOpener.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// A pty stands in for the serial unit: the test holds the master, the transport the slave's line.
class SerialLineTransportTest : public ::testing::Test {
protected:
    // The order matters: clear the opener, create the pty, open the line by path, and only then
    // close the test's slave descriptor, so that the line is the only holder of the slave.
    void SetUp() override
    {
        // No opener but the one a case installs: another test of this process may have left its own.
        Platform::Install<SerialLineOpener>(nullptr);
        // openpty writes the slave's device path into name; the line opens that path as a second
        // descriptor, which is why the original can be closed.
        char name[128] = {};
        ASSERT_EQ(openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
        m_path = name;
        auto line = LinuxSerialLine::Open(m_path);
        ASSERT_TRUE(line);
        // Only the line holds the slave now, so closing the master is an unplug.
        close(m_slave);
        // The transport wraps the already open line directly, so these cases do not depend on any
        // installed opener.
        m_transport = std::make_shared<SerialLineTransport>(line);
    }
    // The transport is dropped first, while the master is still open, and the opener is cleared
    // again so that later tests in the same process start without it.
    void TearDown() override
    {
        m_transport.reset();
        CloseMaster();
        Platform::Install<SerialLineOpener>(nullptr);
    }
    // Setting m_master to -1 makes this safe to call twice, as when a case unplugs and TearDown
    // then runs.
    void CloseMaster()
    {
        if (m_master >= 0)
            close(m_master);
        m_master = -1;
    }
    // The whole buffer must go out in one write call; a short write fails the case.
    void FromMachine(const Bytes& bytes)
    {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::shared_ptr<SerialLineTransport> m_transport;
};

// One row of the read table: the bytes the machine sends first, the count asked for, the count
// expected back, and whether the read must last its full 150 ms.
struct ReadCase {
    const char* name;
    Bytes fromMachine;
    int requested;
    int delivered;
    bool waitsForTheTimeOut;
};

class SerialLineReadTest : public SerialLineTransportTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SerialLineReadTest, ReadWaitsForTheWholeCountOrItsTimeOut)
{
    const ReadCase& c = GetParam();
    // The Nothing case sends no bytes at all.
    if (!c.fromMachine.empty())
        FromMachine(c.fromMachine);
    unsigned char buffer[16] = {};
    const auto start = Clock::now();
    EXPECT_EQ(m_transport->Read(buffer, c.requested, 150ms), c.delivered);
    const auto took = Clock::now() - start;
    // Only the delivered prefix is compared. For example, MoreWaitingThanAskedFor sends six bytes
    // and asks for four, so the buffer must hold 1, 2, 3, 4.
    EXPECT_EQ(Bytes(buffer, buffer + c.delivered), Bytes(c.fromMachine.begin(), c.fromMachine.begin() + c.delivered));
    // The 140 ms bound is 10 ms under the 150 ms time-out to allow for timer slack. A read that
    // gets its whole count must return before that bound.
    if (c.waitsForTheTimeOut)
        EXPECT_GE(took, 140ms);
    else
        EXPECT_LT(took, 140ms);
    EXPECT_TRUE(m_transport->IsConnected());
}

// For example, FewerThanAskedFor sends two bytes and asks for four: the read returns 2, but only
// after the full time-out.
const ReadCase kReadCases[] = {
    {"Whole", {1, 2, 3, 4}, 4, 4, false},
    {"MoreWaitingThanAskedFor", {1, 2, 3, 4, 5, 6}, 4, 4, false},
    {"FewerThanAskedFor", {1, 2}, 4, 2, true},
    {"Nothing", {}, 4, 0, true},
};

// Each case is named by its name field, so a failure reads as
// Reads/SerialLineReadTest.FewerThanAskedFor.
INSTANTIATE_TEST_SUITE_P(Reads, SerialLineReadTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(SerialLineTransportTest, WrittenBytesReachTheMachine)
{
    const Bytes packet = {0x04, 0x12, 0x00, 0xFF, 0x0D};
    ASSERT_EQ(m_transport->Write(packet.data(), 5), 5);
    unsigned char received[8] = {};
    ASSERT_EQ(read(m_master, received, sizeof received), 5);
    EXPECT_EQ(Bytes(received, received + 5), packet);
}

// 600 bytes are sent and one is read, leaving 599. Drain(300) stops at its bound, Drain(4096)
// takes the remaining 299, and a third drain returns 0. Finishing within 100 ms shows that a drain
// never waits for a time-out.
TEST_F(SerialLineTransportTest, DrainTakesWhatWaitsUpToItsBoundWithoutWaiting)
{
    FromMachine(Bytes(600, 0x55));
    // The pty hands the bytes to the line at once; give the kernel a moment all the same.
    unsigned char first = 0;
    ASSERT_EQ(m_transport->Read(&first, 1, 1000ms), 1);
    EXPECT_EQ(m_transport->Drain(300), 300);
    const auto start = Clock::now();
    EXPECT_EQ(m_transport->Drain(4096), 299);
    EXPECT_EQ(m_transport->Drain(4096), 0);
    EXPECT_LT(Clock::now() - start, 100ms);
}

// After the unplug, the read returns 0 and the connection is reported ended; writes and drains
// then move nothing.
TEST_F(SerialLineTransportTest, UnpluggedUnitEndsTheConnection)
{
    CloseMaster();
    unsigned char buffer[4] = {};
    EXPECT_EQ(m_transport->Read(buffer, 4, 1000ms), 0);
    EXPECT_FALSE(m_transport->IsConnected());
    EXPECT_EQ(m_transport->Write(buffer, 4), 0);
    EXPECT_EQ(m_transport->Drain(4096), 0);
}

TEST_F(SerialLineTransportTest, ClosedTransportMovesNothing)
{
    // Bytes sent after Close are not delivered to a read.
    m_transport->Close();
    EXPECT_FALSE(m_transport->IsConnected());
    FromMachine({1, 2});
    unsigned char buffer[2] = {};
    EXPECT_EQ(m_transport->Read(buffer, 2, 100ms), 0);
    EXPECT_EQ(m_transport->Write(buffer, 2), 0);
}

TEST_F(SerialLineTransportTest, OpensThroughTheInstalledOpenerWithItsSettings)
{
    // This first call returns null because SetUp cleared the opener.
    EXPECT_EQ(SerialLineTransport::Open(m_path, {}), nullptr) << "no opener installed";
    Platform::Install<SerialLineOpener>(std::make_shared<LinuxSerialLineOpener>());
    SerialLineSettings impossible;
    // Nine data bits is refused through the installed opener, just as the nonexistent path is.
    impossible.dataBits = 9;
    EXPECT_EQ(SerialLineTransport::Open(m_path, impossible), nullptr);
    EXPECT_EQ(SerialLineTransport::Open("/nonexistent/tty", {}), nullptr);

    auto second = SerialLineTransport::Open(m_path, {});
    ASSERT_NE(second, nullptr);
    FromMachine({0x2A});
    unsigned char byte = 0;
    // Either line of the same pty may take the byte.
    EXPECT_EQ(second->Read(&byte, 1, 200ms) + m_transport->Read(&byte, 1, 200ms), 1);
    EXPECT_EQ(byte, 0x2A);
}

}  // namespace
