#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class MachineScript;

// A print-and-cut machine on the network for the length of a process: its control port answers each
// command it reads with the next answer of the script in place when the connection came, and ends
// the connection (with a reset, so that no port lingers) when the script has no answer left; its
// data port takes connections and holds them until the bridge ends them. It listens on 127.x.y.1,
// chosen from the process id, on the machine's real ports, so that processes side by side do not
// meet. One thread serves both ports.
class LoopbackWifiMachine {
public:
    using Bytes = std::vector<unsigned char>;

    LoopbackWifiMachine();
    ~LoopbackWifiMachine();
    LoopbackWifiMachine(const LoopbackWifiMachine&) = delete;
    LoopbackWifiMachine& operator=(const LoopbackWifiMachine&) = delete;

    // The address in host order, as the bridge is given it; 0 when no address could be bound.
    unsigned long Address() const { return m_address; }
    // Control connections that come from now on are answered from a copy of these script bytes.
    void AnswerWith(const Bytes& script);

private:
    class ScriptCopy;
    class ControlSession;
    class DataSession;

    bool Bind(unsigned long address);
    void AcceptControl();
    void AcceptData();
    std::shared_ptr<ScriptCopy> CurrentScript();

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_control{m_io};
    boost::asio::ip::tcp::acceptor m_data{m_io};
    unsigned long m_address = 0;
    std::mutex m_scriptMutex;  // guards m_script
    std::shared_ptr<ScriptCopy> m_script;
    std::thread m_thread;
};
