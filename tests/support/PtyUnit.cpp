/*
 * Opens a pseudo-terminal pair and keeps both ends: the slave's path goes into a UsbDeviceInfo for
 * the bridge to open, while Send, Receive and SeesHangUp work on the master.
 */
#include "PtyUnit.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>

PtyUnit::PtyUnit()
{
    char name[128] = {};
    // On failure both descriptors stay -1 and the path stays empty, which Valid reports.
    if (openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0)
        m_path = name;
}

PtyUnit::~PtyUnit()
{
    // The master closes first, then the test's copy of the slave; each close runs at most once,
    // since the descriptor is then set to -1.
    Unplug();
    LetGoOfSlave();
}

UsbDeviceInfo PtyUnit::Port(int vendorId, int productId) const
{
    UsbDeviceInfo port;
    port.devnode = m_path;
    port.vendorId = vendorId;
    port.productId = productId;
    return port;
}

void PtyUnit::LetGoOfSlave()
{
    if (m_slave >= 0)
        close(m_slave);
    m_slave = -1;
}

void PtyUnit::Unplug()
{
    if (m_master >= 0)
        close(m_master);
    m_master = -1;
}

void PtyUnit::Send(const Bytes& bytes) const
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Loops over partial writes; a failed or zero-length write drops the rest without a
        // report.
        const ssize_t count = write(m_master, bytes.data() + sent, bytes.size() - sent);
        if (count <= 0)
            return;
        sent += static_cast<std::size_t>(count);
    }
}

PtyUnit::Bytes PtyUnit::Receive(std::size_t count) const
{
    Bytes received;
    unsigned char piece[4096];
    while (received.size() < count) {
        pollfd p{m_master, POLLIN, 0};
        // Each piece waits up to 1000 ms; a timeout, error or hang-up ends the read with what came
        // so far, which may be fewer than count bytes.
        if (poll(&p, 1, 1000) <= 0 || !(p.revents & POLLIN))
            break;
        // Never reads past count, so later bytes stay for the next call.
        const ssize_t got = read(m_master, piece, std::min(sizeof piece, count - received.size()));
        if (got <= 0)
            break;
        received.insert(received.end(), piece, piece + got);
    }
    return received;
}

bool PtyUnit::SeesHangUp() const
{
    pollfd p{m_master, POLLIN, 0};
    // POLLHUP shows on the master only once no descriptor holds the slave, so the test's own copy
    // must be let go first.
    return poll(&p, 1, 1000) == 1 && (p.revents & POLLHUP);
}
