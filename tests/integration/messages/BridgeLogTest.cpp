/*
 * Checks what the bridge writes to its log through RecordedLog, a LogSink installed with
 * InstallLog. The sink stores each entry with its level under a mutex and wakes waiters, because
 * entries arrive on the bridge's threads. BridgeLogTest installs the sink at Debug before the base
 * fixture's SetUp and removes it only after the base TearDown, so entries from both are captured.
 * The tests check the order of a client session's entries and the absence of its key blob, the
 * level and content of a failed service call's entry, and which levels each level setting keeps.
 */
#include "shared/common/BridgeLog.h"

#include "ClientLogin.h"
#include "DesignClient.h"
#include "HandlerWithServiceTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using clientframing::Bytes;
using namespace std::chrono_literals;

class RecordedLog : public LogSink {
public:
    void Write(LogLevel level, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back({level, text});
        m_added.notify_all();
    }
    struct Entry {
        LogLevel level;
        std::string text;
    };
    std::vector<Entry> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    // Entries are written on the bridge's threads: waits until one contains the text.
    bool AwaitEntry(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits at most 20 s. It returns false if no entry with the text has appeared by then.
        return m_added.wait_for(lock, 20s, [&] {
            return std::any_of(m_entries.begin(), m_entries.end(),
                               [&](const Entry& e) { return e.text.find(text) != std::string::npos; });
        });
    }
    // The position of the first entry containing the text; -1 when none does.
    int IndexOf(const std::string& text) const
    {
        const auto entries = Entries();
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].text.find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<Entry> m_entries;
};

// Two lowercase digits per byte, high nibble first: byte 0x3a becomes "3a".
std::string Hex(const Bytes& bytes)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

class BridgeLogTest : public HandlerWithServiceTest {
protected:
    void SetUp() override
    {
        // Installed before the base SetUp, so entries written while the handler and service start
        // are recorded too.
        InstallLog(m_log, LogLevel::Debug);
        HandlerWithServiceTest::SetUp();
    }
    void TearDown() override
    {
        HandlerWithServiceTest::TearDown();
        // After the base teardown, the sink is removed and the level set back to Error.
        InstallLog(nullptr, LogLevel::Error);
    }

    std::shared_ptr<RecordedLog> m_log = std::make_shared<RecordedLog>();
    DesignClient m_client;
};

TEST_F(BridgeLogTest, ClientSessionIsToldInOrderWithoutItsKeyMaterial)
{
    m_handler->SayHelloToServer();
    RunMainLoop();
    ASSERT_TRUE(m_client.ConnectTo(m_handler->LinkPort()));
    ClientSession session(ClientSession::RandomBlob(80));
    ASSERT_EQ(LogIn(m_client, session, 21, 15s), LoginOutcome::Authenticated);
    m_client.Close();
    // "client gone" is written on a bridge thread after Close, so the test waits for it before
    // reading positions.
    ASSERT_TRUE(m_log->AwaitEntry("client gone"));

    const int connected = m_log->IndexOf("client connected");
    const int authenticated = m_log->IndexOf("client authenticated");
    const int gone = m_log->IndexOf("client gone");
    // Because connected is at least 0, each EXPECT_LT also fails when a later entry is missing
    // (-1).
    ASSERT_GE(connected, 0);
    EXPECT_LT(connected, authenticated);
    EXPECT_LT(authenticated, gone);
    // Neither the client's blob nor anything of it in hex reaches the log.
    const std::string blobHex = Hex(session.KeyBlob()).substr(0, 16);
    const std::string blobText(session.KeyBlob().begin(), session.KeyBlob().begin() + 8);
    for (const auto& entry : m_log->Entries()) {
        EXPECT_EQ(entry.text.find(blobHex), std::string::npos) << entry.text;
        EXPECT_EQ(entry.text.find(blobText), std::string::npos) << entry.text;
    }
}

TEST_F(BridgeLogTest, FailedServiceCallIsToldByMethodAndStatus)
{
    m_service->Faults().Set(ServiceFault::Status500);
    m_handler->SayHelloToServer();
    // The warning is written on a bridge thread, so the test waits for it before scanning the
    // entries.
    ASSERT_TRUE(m_log->AwaitEntry("answered HTTP status 500"));
    const auto entries = m_log->Entries();
    const auto failed = std::find_if(entries.begin(), entries.end(), [](const RecordedLog::Entry& e) {
        return e.text.find("HTTP status 500") != std::string::npos;
    });
    ASSERT_NE(failed, entries.end());
    EXPECT_EQ(failed->level, LogLevel::Warning);
    EXPECT_NE(failed->text.find("bridgeHello"), std::string::npos) << failed->text;
    // No payload: the envelope's markup stays out of the log.
    EXPECT_EQ(failed->text.find('<'), std::string::npos) << failed->text;
}

TEST(BridgeLogLevelTest, EntriesAboveTheLevelAreDropped)
{
    struct LevelCase {
        const char* setting;
        std::vector<LogLevel> kept;
    };
    // Each case installs a fresh sink, replacing the previous one. Comparing whole vectors also
    // checks that the kept entries come in the order written.
    for (const auto& c : std::vector<LevelCase>{
             {"error", {LogLevel::Error}},
             {"warning", {LogLevel::Error, LogLevel::Warning}},
             {"info", {LogLevel::Error, LogLevel::Warning, LogLevel::Info}},
             {"debug", {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug}}}) {
        LogLevel level;
        ASSERT_TRUE(ParseLogLevel(c.setting, level)) << c.setting;
        const auto log = std::make_shared<RecordedLog>();
        InstallLog(log, level);
        LogError("e %d", 1);
        LogWarning("w %d", 2);
        LogInfo("i %d", 3);
        LogDebug("d %d", 4);
        std::vector<LogLevel> kept;
        for (const auto& entry : log->Entries())
            kept.push_back(entry.level);
        EXPECT_EQ(kept, c.kept) << c.setting;
    }
    // With no sink installed, logging must still work without anything to write to.
    InstallLog(nullptr, LogLevel::Debug);
    LogError("nowhere");
    LogLevel ignored;
    // An unknown name and an empty string are both rejected.
    EXPECT_FALSE(ParseLogLevel("verbose", ignored));
    EXPECT_FALSE(ParseLogLevel("", ignored));
}

}  // namespace
