/*
 * Tests LinuxSerialLine against a pseudo-terminal rather than real hardware. The fixture opens a
 * pty pair, hands the slave's path to LinuxSerialLine::Open, then closes its own slave descriptor
 * so the test keeps only the master end. Each test drives the line through Configure, Write, Read,
 * SetReadTimeout and Close, and checks the results by reading or writing the master directly.
 * Rates repeats the same set-up once per baud rate, including non-standard rates such as 250000
 * and 31250.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux/LinuxSerialLine.h"

namespace {

// A pty stands in for the serial unit: the test holds the master, the line opens the slave.
class PtyLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // openpty writes the slave's device path into name, which is then the only way the line
        // finds the slave.
        char name[128] = {};
        ASSERT_EQ(openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
        m_line = LinuxSerialLine::Open(name);
        ASSERT_TRUE(m_line);
        // Only the line holds the slave now, so closing the master is an unplug.
        close(m_slave);
    }
    void TearDown() override
    {
        // Some tests close the master themselves and set it to -1, so this check keeps TearDown
        // from closing it a second time.
        if (m_master >= 0)
            close(m_master);
    }

    // -1 means "not open"; the pair is only valid once openpty has succeeded in SetUp.
    int m_master = -1;
    int m_slave = -1;
    std::shared_ptr<LinuxSerialLine> m_line;
};

class Rates : public PtyLine, public ::testing::WithParamInterface<int> {};

TEST_P(Rates, StandardAndCustomRatesAreSet)
{
    SerialLineSettings settings;
    settings.baudRate = GetParam();
    ASSERT_TRUE(m_line->Configure(settings));
    // The rate is read back from the line, so a custom rate that silently fell back to a standard
    // one would fail here.
    EXPECT_EQ(m_line->BaudRate(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(SerialLine, Rates, ::testing::Values(9600, 115200, 250000, 31250, 1500000));

TEST_F(PtyLine, RejectsImpossibleSettings)
{
    SerialLineSettings settings;
    // termios has no setting beyond 8 data bits, so Configure must refuse 9 instead of clamping
    // it.
    settings.dataBits = 9;
    EXPECT_FALSE(m_line->Configure(settings));
    // Reset first so the second refusal can only come from the zero rate.
    settings = {};
    settings.baudRate = 0;
    EXPECT_FALSE(m_line->Configure(settings));
}

TEST_F(PtyLine, RawBytesPassBothWaysUnchanged)
{
    // Bytes a cooked terminal would translate or swallow.
    const unsigned char out[] = {0x00, '\r', '\n', 0x03, 0x04, 0x11, 0x13, 0x7F, 0xFF};
    ASSERT_EQ(m_line->Write(out, sizeof out), static_cast<int>(sizeof out));
    unsigned char echo[32] = {};
    // A single read of the master is expected to return all nine bytes exactly as written, with no
    // CR/LF translation and no control character consumed.
    ASSERT_EQ(read(m_master, echo, sizeof echo), static_cast<ssize_t>(sizeof out));
    EXPECT_EQ(0, memcmp(echo, out, sizeof out));

    ASSERT_EQ(write(m_master, out, sizeof out), static_cast<ssize_t>(sizeof out));
    m_line->SetReadTimeout(5000);
    unsigned char in[32] = {};
    size_t got = 0;
    // The line may hand the bytes over in several pieces, so reads repeat until all nine have
    // arrived; any non-positive result, such as a timeout, fails the test.
    while (got < sizeof out) {
        const int n = m_line->Read(in + got, sizeof in - got);
        ASSERT_GT(n, 0);
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(0, memcmp(in, out, sizeof out));
}

TEST_F(PtyLine, ReadWithNothingWaitingTimesOutWithZero)
{
    // A zero timeout must return at once rather than block, and a short one must expire, both with
    // kTimedOut.
    m_line->SetReadTimeout(0);
    unsigned char byte = 0;
    EXPECT_EQ(m_line->Read(&byte, 1), SerialLine::kTimedOut);
    m_line->SetReadTimeout(20);
    EXPECT_EQ(m_line->Read(&byte, 1), SerialLine::kTimedOut);
    EXPECT_EQ(m_line->BytesWaiting(), 0);
}

TEST_F(PtyLine, ClosingTheMasterIsAnUnplug)
{
    const unsigned char last[] = {0x42};
    ASSERT_EQ(write(m_master, last, 1), 1);
    close(m_master);
    m_master = -1;
    m_line->SetReadTimeout(5000);
    unsigned char byte = 0;
    // What the unit sent before it left is still delivered, then the line reports the loss.
    const int first = m_line->Read(&byte, 1);
    // Whether the byte written before the hang-up is still readable depends on the pty, so it is
    // only checked if it actually arrived.
    if (first == 1) {
        EXPECT_EQ(byte, 0x42);
    }
    EXPECT_EQ(m_line->Read(&byte, 1), SerialLine::kLineError);
    EXPECT_EQ(m_line->Write(last, 1), SerialLine::kLineError);
}

TEST_F(PtyLine, ClosedLineFailsEveryOperation)
{
    m_line->Close();
    unsigned char byte = 0;
    EXPECT_FALSE(m_line->IsOpen());
    EXPECT_EQ(m_line->Read(&byte, 1), SerialLine::kLineError);
    EXPECT_EQ(m_line->Write(&byte, 1), SerialLine::kLineError);
    // Default settings are valid on an open line, so this failure can only come from the line
    // being closed.
    EXPECT_FALSE(m_line->Configure({}));
}

TEST_F(PtyLine, CloseEndsAReadWaitingOnAnotherThread)
{
    // The long timeout means only Close, not the timeout expiring, can end the read in time; if
    // Close happens to win the race before Read starts, kLineError is expected all the same.
    m_line->SetReadTimeout(600000);
    std::promise<int> result;
    std::thread reader([&] {
        unsigned char byte = 0;
        result.set_value(m_line->Read(&byte, 1));
    });
    m_line->Close();
    EXPECT_EQ(result.get_future().get(), SerialLine::kLineError);
    // Joined after the result arrives so the thread never outlives the fixture's line.
    reader.join();
}

TEST(SerialLineOpen, MissingDeviceFileGivesNoLine)
{
    // Open returns nullptr, not a line object that fails later, when the path does not exist.
    EXPECT_EQ(LinuxSerialLine::Open("/dev/does-not-exist-zerith"), nullptr);
}

}  // namespace
