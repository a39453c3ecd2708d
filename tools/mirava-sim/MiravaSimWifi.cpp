/*
 * A network machine with two listeners. An accept thread polls the control and data listeners plus
 * a wake pipe, and Serve turns each accepted connection into a MiravaSimControl or a MiravaSimLink
 * running on its own thread. m_mutex guards the connection lists and the data count, while the
 * listeners, pipe and thread belong to the owner's thread. StopListening wakes and joins the
 * accept thread before closing the pipe and listeners; Refuse and the destructor go through it.
 */
#include "MiravaSimWifi.h"

#include "DescriptorLine.h"
#include "MiravaSimControl.h"
#include "MiravaSimLink.h"
#include "MiravaSimSocket.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

MiravaSimWifi::MiravaSimWifi(std::string address, std::shared_ptr<MiravaSimRecord> record,
                             std::shared_ptr<MiravaSimFaults> faults, std::shared_ptr<FileStore> files)
    : m_address(std::move(address)), m_record(std::move(record)), m_faults(std::move(faults)), m_files(std::move(files))
{
}

std::unique_ptr<MiravaSimWifi> MiravaSimWifi::Start(const std::string& address, std::shared_ptr<MiravaSimRecord> record,
                                                    std::shared_ptr<MiravaSimFaults> faults,
                                                    std::shared_ptr<FileStore> files)
{
    std::unique_ptr<MiravaSimWifi> machine(
        new MiravaSimWifi(address, std::move(record), std::move(faults), std::move(files)));
    // A failed Listen returns null and the partly built machine is destroyed.
    if (!machine->Listen())
        return nullptr;
    return machine;
}

MiravaSimWifi::~MiravaSimWifi()
{
    // Accepting stops first, so Serve cannot add a connection while the lists are emptied.
    StopListening();
    CloseConnections();
}

bool MiravaSimWifi::Listen()
{
    m_controlListener = MiravaSimSocket::Listen(m_address, kControlPort);
    m_dataListener = MiravaSimSocket::Listen(m_address, kDataPort);
    // If either port or the pipe fails, both listeners are released, so no half-open state stays
    // behind.
    if (!m_controlListener || !m_dataListener || pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_controlListener.reset();
        m_dataListener.reset();
        return false;
    }
    // Reset so that a machine listening again after StopListening runs its accept loop.
    m_stopping = false;
    m_acceptThread = std::thread([this] { Accept(); });
    return true;
}

void MiravaSimWifi::StopListening()
{
    // Not joinable when the machine never listened or already stopped; a second call returns at
    // once.
    if (!m_acceptThread.joinable())
        return;
    m_stopping = true;
    // poll waits with no timeout, so this byte is what wakes the accept thread to see m_stopping.
    const char wake = 1;
    (void)!write(m_wakePipe[1], &wake, 1);
    m_acceptThread.join();
    // Closed only after the join, so the thread never polls a closed descriptor; the -1 marks the
    // pipe as gone.
    for (int& fd : m_wakePipe) {
        close(fd);
        fd = -1;
    }
    m_controlListener.reset();
    m_dataListener.reset();
}

bool MiravaSimWifi::Refuse(bool on)
{
    if (on) {
        StopListening();
        return true;
    }
    // When still listening, this does nothing and returns true.
    return m_acceptThread.joinable() || Listen();
}

void MiravaSimWifi::CloseConnections()
{
    std::vector<std::unique_ptr<MiravaSimControl>> controls;
    std::vector<std::unique_ptr<MiravaSimLink>> links;
    {
        // Swapped out under the lock and destroyed after it is released, so the lock is not held
        // while each connection's thread is ended.
        std::lock_guard<std::mutex> lock(m_mutex);
        controls.swap(m_controls);
        links.swap(m_links);
    }
    // Each ends its thread, then its socket closes.
}

bool MiravaSimWifi::Secure() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ended links are pruned only when Serve accepts, so the newest link may already be closed.
    return !m_links.empty() && m_links.back()->Secure();
}

int MiravaSimWifi::DataConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataConnections;
}

void MiravaSimWifi::Accept()
{
    while (!m_stopping) {
        pollfd fds[3] = {{m_controlListener->Descriptor(), POLLIN, 0},
                         {m_dataListener->Descriptor(), POLLIN, 0},
                         {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            // A signal only restarts the wait; any other poll error ends the accept thread.
            if (errno == EINTR)
                continue;
            return;
        }
        if (m_stopping)
            return;
        // Only the two listeners are served; the wake pipe just breaks the wait.
        for (int i = 0; i < 2; ++i)
            if (fds[i].revents & POLLIN)
                Serve(fds[i].fd);
    }
}

void MiravaSimWifi::Serve(int listener)
{
    // A failed accept is ignored, and the loop polls again.
    const int descriptor = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor < 0)
        return;
    // The socket is shared with the DescriptorLine and closes when its last owner goes.
    std::shared_ptr<MiravaSimSocket> socket = std::make_shared<MiravaSimSocket>(descriptor);
    auto line = std::make_unique<DescriptorLine>(descriptor, socket);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Connections the bridge has closed go now, with their sockets, wake pipes and buffers: a
    // machine opened and closed over and over would otherwise keep every one it ever served.
    const auto ended = [](const auto& connection) { return connection->Ended(); };
    m_controls.erase(std::remove_if(m_controls.begin(), m_controls.end(), ended), m_controls.end());
    m_links.erase(std::remove_if(m_links.begin(), m_links.end(), ended), m_links.end());
    if (listener == m_controlListener->Descriptor()) {
        m_controls.push_back(std::make_unique<MiravaSimControl>(std::move(line), m_faults));
        m_controls.back()->Start();
        return;
    }
    // Counts every data connection accepted, including those later pruned or dropped.
    ++m_dataConnections;
    // The final false keeps a network link secure after it sends a zero block.
    m_links.push_back(std::make_unique<MiravaSimLink>(std::move(line), m_record, m_faults, m_files, false));
    m_links.back()->Start();
}
