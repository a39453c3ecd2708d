/*
 * Test fixture that records, under a mutex, every message the driver sends to the client, lets a
 * test wait on them through a condition variable, and gives each test a scratch folder that is
 * removed with it.
 */
#include "DriverTest.h"

#include <algorithm>
#include <fstream>
#include <iterator>

// unique_path replaces each % with a random hex character, so tests running side by side get
// separate folders.
DriverTest::DriverTest(const std::string& folderPrefix)
    : m_dir(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path(folderPrefix + "-%%%%%%%%"))
{
    boost::filesystem::create_directories(m_dir);
}

DriverTest::~DriverTest()
{
    // The error code keeps a failed removal from throwing out of the destructor.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_dir, ignored);
}

void DriverTest::Listen(Device& device)
{
    // The signal may fire on driver threads: each message is copied under the lock, and waiters
    // are woken only after the lock is released.
    device.m_dataReadSignal.connect([this](std::shared_ptr<Device>, int, unsigned char* data, int length) {
        {
            std::lock_guard<std::mutex> lock(m_clientMutex);
            m_client.emplace_back(data, data + length);
        }
        m_clientChanged.notify_all();
    });
}

DriverTest::Bytes DriverTest::ClientText(const std::string& text)
{
    Bytes message(text.size() + 1);
    // The count is one byte holding the text's length, so texts must stay under 256 characters.
    message[0] = static_cast<unsigned char>(text.size());
    std::copy(text.begin(), text.end(), message.begin() + 1);
    return message;
}

std::vector<DriverTest::Bytes> DriverTest::Client()
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    // Callers get a copy, so they can read it while the driver keeps sending.
    return m_client;
}

void DriverTest::ClearClient()
{
    std::lock_guard<std::mutex> lock(m_clientMutex);
    m_client.clear();
}

bool DriverTest::WaitForClient(const ClientCondition& condition, std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> lock(m_clientMutex);
    // The condition is checked before the first wait and after each wakeup; at the limit its last
    // result is returned.
    return m_clientChanged.wait_for(lock, limit, [&] { return condition(m_client); });
}

bool DriverTest::WaitForClientMessage(const Bytes& message, std::chrono::seconds limit)
{
    return WaitForClient(
        [&](const std::vector<Bytes>& all) { return std::find(all.begin(), all.end(), message) != all.end(); }, limit);
}

int DriverTest::CountClient(const Bytes& message)
{
    // The count comes from a snapshot, so messages arriving meanwhile are not included.
    const auto all = Client();
    return static_cast<int>(std::count(all.begin(), all.end(), message));
}

std::string DriverTest::PathOf(const std::string& name) const
{
    return (m_dir / name).string();
}

void DriverTest::WriteFile(const std::string& name, const std::string& data) const
{
    // Writing in binary mode replaces any earlier file of that name byte for byte.
    std::ofstream(PathOf(name), std::ios::binary) << data;
}

std::string DriverTest::ReadFile(const std::string& name) const
{
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
