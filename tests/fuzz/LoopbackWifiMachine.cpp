/*
 * Runs a fake machine on loopback. The constructor binds both acceptors to the first free
 * 127.x.y.1 address, queues their accept loops, and then runs the io_context on one thread, which
 * serves every session. Each control connection gets a ControlSession holding the ScriptCopy
 * current when it was accepted, so AnswerWith only affects later connections. The session
 * alternates a read with one answer until the script is empty or an error occurs, and then resets.
 * Data connections get a DataSession that reads and discards until an error.
 */
#include "LoopbackWifiMachine.h"

#include "MachineScript.h"

#include "shared/families/mirava/MiravaWifiLink.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <array>
#include <cstdint>

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Closes with a reset: neither side keeps the connection's port in TIME_WAIT, which thousands of
// connections a second would otherwise exhaust.
void Reset(tcp::socket& socket)
{
    error_code ignored;
    socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
}

}  // namespace

// The script's bytes belong to the fuzzer only while one input runs; a connection may outlive it.
class LoopbackWifiMachine::ScriptCopy {
public:
    // m_bytes is declared before m_script, so it is built first and the script reads this object's
    // own copy.
    explicit ScriptCopy(const Bytes& bytes) : m_bytes(bytes), m_script(m_bytes.data(), m_bytes.size()) {}
    Bytes Next() { return m_script.Next(); }

private:
    const Bytes m_bytes;
    MachineScript m_script;
};

class LoopbackWifiMachine::ControlSession : public std::enable_shared_from_this<ControlSession> {
public:
    ControlSession(tcp::socket socket, std::shared_ptr<ScriptCopy> script)
        : m_socket(std::move(socket)), m_script(std::move(script))
    {
    }

    void ReadCommand()
    {
        // Each handler holds a shared pointer to the session, keeping it alive while an operation
        // is pending; a handler that resets without queuing more drops the last reference. The
        // command's bytes are never inspected: any read, however short, brings one answer.
        m_socket.async_read_some(asio::buffer(m_command), [self = shared_from_this()](const error_code& error, size_t) {
            if (error)
                Reset(self->m_socket);
            else
                self->Answer();
        });
    }

private:
    void Answer()
    {
        // m_answer is a member rather than a local because async_write needs its buffer to stay
        // valid until the write completes.
        m_answer = m_script->Next();
        if (m_answer.empty()) {
            Reset(m_socket);
            return;
        }
        asio::async_write(m_socket, asio::buffer(m_answer), [self = shared_from_this()](const error_code& error, size_t) {
            if (error)
                Reset(self->m_socket);
            else
                self->ReadCommand();
        });
    }

    tcp::socket m_socket;
    const std::shared_ptr<ScriptCopy> m_script;
    std::array<char, 64> m_command{};
    Bytes m_answer;
};

class LoopbackWifiMachine::DataSession : public std::enable_shared_from_this<DataSession> {
public:
    explicit DataSession(tcp::socket socket) : m_socket(std::move(socket)) {}

    void Hold()
    {
        m_socket.async_read_some(asio::buffer(m_discard), [self = shared_from_this()](const error_code& error, size_t) {
            if (error)
                Reset(self->m_socket);
            else
                self->Hold();
        });
    }

private:
    tcp::socket m_socket;
    std::array<char, 256> m_discard{};
};

// The first script is empty, so control connections before any AnswerWith are reset after their
// first command.
LoopbackWifiMachine::LoopbackWifiMachine() : m_script(std::make_shared<ScriptCopy>(Bytes{}))
{
    // Another process (a test, a simulator, another fuzzer) may hold an address: try the next one.
    for (unsigned attempt = 0; attempt < 400 && m_address == 0; ++attempt) {
        // Slots run from 0 to 59999, so the second octet is 1 to 240 and the third is 1 to 250.
        // For pid 1000 and attempt 0, slot 11000 gives 127.45.1.1.
        const unsigned slot = (static_cast<unsigned>(::getpid()) * 11 + attempt) % 60000;
        const unsigned long address = 0x7F000001UL | (static_cast<unsigned long>(slot / 250 + 1) << 16) |
                                      (static_cast<unsigned long>(slot % 250 + 1) << 8);
        if (Bind(address))
            m_address = address;
    }
    // If all 400 attempts fail, no accept loop or thread starts and Address() stays 0.
    if (m_address == 0)
        return;
    AcceptControl();
    AcceptData();
    // The accepts queued above give run() pending work, so it does not return at once.
    m_thread = std::thread([this] { m_io.run(); });
}

LoopbackWifiMachine::~LoopbackWifiMachine()
{
    // stop() makes run() return even with sessions pending; the join keeps the thread from
    // touching members while the destructor tears them down.
    m_io.stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool LoopbackWifiMachine::Bind(unsigned long address)
{
    const auto ip = asio::ip::address_v4(static_cast<uint32_t>(address));
    for (auto [acceptor, port] : {std::pair{&m_control, MiravaWifiLink::kControlPort},
                                  std::pair{&m_data, MiravaWifiLink::kDataPort}}) {
        error_code error;
        acceptor->open(tcp::v4(), error);
        acceptor->set_option(tcp::acceptor::reuse_address(true), error);
        acceptor->bind(tcp::endpoint(ip, static_cast<unsigned short>(port)), error);
        acceptor->listen(asio::socket_base::max_listen_connections, error);
        // Only the error from the last call (listen) is tested here; on that error both acceptors
        // are closed, including one bound in an earlier pass, so the next address starts from
        // closed acceptors.
        if (error) {
            error_code ignored;
            m_control.close(ignored);
            m_data.close(ignored);
            return false;
        }
    }
    return true;
}

void LoopbackWifiMachine::AnswerWith(const Bytes& script)
{
    // The copy is made before the lock is taken, so the lock covers only the pointer swap. Running
    // sessions keep the old copy through their own pointer.
    auto copy = std::make_shared<ScriptCopy>(script);
    std::lock_guard<std::mutex> lock(m_scriptMutex);
    m_script = std::move(copy);
}

std::shared_ptr<LoopbackWifiMachine::ScriptCopy> LoopbackWifiMachine::CurrentScript()
{
    std::lock_guard<std::mutex> lock(m_scriptMutex);
    return m_script;
}

void LoopbackWifiMachine::AcceptControl()
{
    m_control.async_accept([this](const error_code& error, tcp::socket socket) {
        if (!error)
            std::make_shared<ControlSession>(std::move(socket), CurrentScript())->ReadCommand();
        // The accept is queued again after every completion, failed or not, so one failed accept
        // does not stop the listening.
        AcceptControl();
    });
}

void LoopbackWifiMachine::AcceptData()
{
    m_data.async_accept([this](const error_code& error, tcp::socket socket) {
        if (!error)
            std::make_shared<DataSession>(std::move(socket))->Hold();
        AcceptData();
    });
}
