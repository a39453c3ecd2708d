#pragma once

#include <memory>
#include <string>

// One socket descriptor, closed when the object goes.
class MiravaSimSocket {
public:
    explicit MiravaSimSocket(int descriptor) : m_descriptor(descriptor) {}
    ~MiravaSimSocket();
    MiravaSimSocket(const MiravaSimSocket&) = delete;
    MiravaSimSocket& operator=(const MiravaSimSocket&) = delete;

    int Descriptor() const { return m_descriptor; }

    // A listening TCP socket on the IPv4 address and port; null when it cannot be bound.
    static std::unique_ptr<MiravaSimSocket> Listen(const std::string& address, int port);

private:
    const int m_descriptor;
};
