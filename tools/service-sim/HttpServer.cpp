/*
 * Serves one HTTP request per loopback connection, each on its own thread, optionally over TLS.
 * Start binds the port and launches AcceptLoop, which gives each accepted socket to a new thread
 * running Serve; Serve reads one request through Exchange, passes it to the handler and writes the
 * reply. The mutex guards m_stopping, the set of open descriptors, the connection threads and the
 * ids of finished threads. Serve marks its own thread finished, and AcceptLoop joins such threads
 * on its next wake-up. Stop sets m_stopping, shuts down every descriptor so blocked accept and
 * read calls return, wakes parked handlers and joins every thread.
 */
#include "HttpServer.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

HttpServer::HttpServer(Handler handler, std::optional<TlsFiles> tls) : m_handler(std::move(handler)), m_acceptor(m_io)
{
    // The certificate chain and PEM key are loaded here, so the throwing Boost overloads fail at
    // construction rather than on the first connection.
    if (tls) {
        m_tls.emplace(boost::asio::ssl::context::tls_server);
        m_tls->use_certificate_chain_file(tls->certificateFile);
        m_tls->use_private_key_file(tls->keyFile, boost::asio::ssl::context::pem);
    }
}

HttpServer::~HttpServer() { Stop(); }

unsigned short HttpServer::Start(unsigned short port)
{
    // Listens on loopback only. With port 0 the system picks a free port, which is why the bound
    // port is read back afterwards.
    const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.set_option(tcp::acceptor::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    const unsigned short bound = m_acceptor.local_endpoint().port();
    // The accept thread starts only after listen, so it never calls accept on an acceptor that is
    // not yet listening.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return bound;
}

void HttpServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second Stop (for example Stop followed by the destructor) returns here at once.
        if (m_stopping)
            return;
        m_stopping = true;
        // shutdown() wakes a thread blocked in accept() or read() on these descriptors.
        if (m_acceptor.is_open())
            ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        // These descriptors are shut down while the lock is held. AcceptLoop checks m_stopping
        // under the same lock before it registers a new socket, so no connection can slip in
        // unshut.
        for (const int socket : m_openSockets)
            ::shutdown(socket, SHUT_RDWR);
    }
    // Wakes handlers parked by a NoAnswer reply or sleeping in WaitFor.
    m_stopped.notify_all();
    // The accept thread is joined first, so m_connections can no longer grow before it is swapped
    // out.
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The threads are joined outside the lock. Serve takes the mutex as its last step, so
        // joining while holding it would deadlock.
        connections.swap(m_connections);
    }
    for (auto& connection : connections)
        connection.join();
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
}

void HttpServer::AcceptLoop()
{
    for (;;) {
        tcp::socket socket(m_io);
        boost::system::error_code error;
        // Once Stop shuts the acceptor down, accept returns with an error, and the m_stopping
        // check below ends the loop.
        m_acceptor.accept(socket, error);
        std::vector<std::thread> finished;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Any socket accepted in the same pass as Stop is dropped here and closed by its
            // destructor.
            if (m_stopping)
                return;
            // Threads of connections that are done are joined here, so a long run does not pile them up.
            for (auto it = m_connections.begin(); it != m_connections.end();) {
                if (m_finished.count(it->get_id()) != 0) {
                    m_finished.erase(it->get_id());
                    finished.push_back(std::move(*it));
                    it = m_connections.erase(it);
                } else {
                    ++it;
                }
            }
            // The descriptor is registered before its thread starts, so a Stop from then on
            // reaches it.
            if (!error) {
                m_openSockets.insert(socket.native_handle());
                m_connections.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
            }
        }
        // These threads have already recorded themselves as finished, so joining them waits only
        // for them to return.
        for (auto& thread : finished)
            thread.join();
    }
}

bool HttpServer::WaitFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate's result comes back: true means Stop arrived. For example, a 500 ms delay with
    // no Stop returns false from wait_for, so this returns true and the reply is written.
    return !m_stopped.wait_for(lock, duration, [this] { return m_stopping; });
}

template <class Stream>
void HttpServer::Exchange(Stream& stream)
{
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // A body over 1 MiB makes read throw. Serve catches it, and no reply is sent.
    parser.body_limit(1 << 20);
    http::read(stream, buffer, parser);
    const auto& request = parser.get();

    RecordedRequest recorded;
    recorded.method = std::string(request.method_string());
    recorded.target = std::string(request.target());
    for (const auto& field : request)
        recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    recorded.body = request.body();

    const HttpReply reply = m_handler(recorded);
    // A reply with answer false holds the connection open, unanswered, until Stop.
    if (!reply.answer) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopped.wait(lock, [this] { return m_stopping; });
        return;
    }
    // If Stop arrives during the delay, the reply is abandoned.
    if (reply.delay.count() > 0 && !WaitFor(reply.delay))
        return;
    // 11 is HTTP/1.1. The connection-close header matches the one-request-per-connection design.
    http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
    response.set(http::field::content_type, "text/xml; charset=utf-8");
    response.set(http::field::connection, "close");
    response.body() = reply.body;
    response.prepare_payload();
    http::write(stream, response);
}

void HttpServer::Serve(tcp::socket socket)
{
    // The descriptor is taken up front because it is the key that was registered in m_openSockets.
    const int descriptor = socket.native_handle();
    try {
        if (m_tls) {
            // The TLS stream wraps a reference, so the socket stays owned here and is closed below
            // in both modes.
            boost::asio::ssl::stream<tcp::socket&> stream(socket, *m_tls);
            stream.handshake(boost::asio::ssl::stream_base::server);
            Exchange(stream);
            boost::system::error_code ignored;
            stream.shutdown(ignored);
        } else {
            Exchange(socket);
        }
    } catch (const std::exception&) {
        // A client that went away or refused the certificate: nothing to answer.
    }
    // The descriptor is erased under the lock before the socket closes, so Stop never shuts down a
    // descriptor number the system may have reused.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openSockets.erase(descriptor);
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // Recorded last, so AcceptLoop joins this thread only once it has nothing left to do but
    // return.
    m_finished.insert(std::this_thread::get_id());
}
