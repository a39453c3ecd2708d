#pragma once

#include "shared/devices/Device.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A driver test's view of the client: every message the driver sends it, in order, from whatever
// thread sent it; and a scratch folder for the files a put reads and a get writes, gone with the test.
class DriverTest : public ::testing::Test {
protected:
    using Bytes = std::vector<unsigned char>;
    using ClientCondition = std::function<bool(const std::vector<Bytes>&)>;

    explicit DriverTest(const std::string& folderPrefix);
    ~DriverTest() override;

    // Records what the driver sends to the client from now on.
    void Listen(Device& device);
    // A client message as the handler hands it to the driver: the count byte, then the text.
    static Bytes ClientText(const std::string& text);

    std::vector<Bytes> Client();
    void ClearClient();
    // Waits until the messages satisfy the condition; false after the limit (a hang guard).
    bool WaitForClient(const ClientCondition& condition, std::chrono::seconds limit = std::chrono::seconds(5));
    bool WaitForClientMessage(const Bytes& message, std::chrono::seconds limit = std::chrono::seconds(5));
    int CountClient(const Bytes& message);

    std::string PathOf(const std::string& name) const;
    void WriteFile(const std::string& name, const std::string& data) const;
    std::string ReadFile(const std::string& name) const;

private:
    const boost::filesystem::path m_dir;
    std::mutex m_clientMutex;
    std::condition_variable m_clientChanged;
    std::vector<Bytes> m_client;
};
