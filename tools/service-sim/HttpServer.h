#pragma once

#include "RequestLog.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// What the server does with one request.
struct HttpReply {
    bool answer = true;  // false: keep the connection open and never write
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
};

// A small HTTP/1.1 server on 127.0.0.1, plain or TLS, one thread per connection, one request per
// connection. Stop (or destruction) unblocks every connection and joins every thread.
class HttpServer {
public:
    using Handler = std::function<HttpReply(const RecordedRequest&)>;

    struct TlsFiles {
        std::string certificateFile;
        std::string keyFile;
    };

    HttpServer(Handler handler, std::optional<TlsFiles> tls);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds the port (0: any free one) and starts accepting; returns the bound port.
    unsigned short Start(unsigned short port);
    void Stop();

private:
    void AcceptLoop();
    void Serve(boost::asio::ip::tcp::socket socket);
    template <class Stream>
    void Exchange(Stream& stream);
    // Waits for the duration, or until Stop; false when stopped.
    bool WaitFor(std::chrono::milliseconds duration);

    Handler m_handler;
    std::optional<boost::asio::ssl::context> m_tls;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_acceptThread;

    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    std::set<int> m_openSockets;
    std::vector<std::thread> m_connections;
    std::set<std::thread::id> m_finished;
};
