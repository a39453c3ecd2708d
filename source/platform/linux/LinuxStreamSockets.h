/*
 * Declares the Linux StreamSockets. It uses plain integer descriptors, with -1 for failure, and
 * long byte counts from Receive, SendNow and Send.
 */
#pragma once

#include "platform/StreamSockets.h"

// The client link's sockets over the Linux socket calls.
class LinuxStreamSockets : public StreamSockets {
public:
    int OpenListener(const char* address, unsigned short port, int backlog) override;
    Accepted Accept(int listener) override;
    long Receive(int socket, unsigned char* buffer, std::size_t capacity) override;
    long SendNow(int socket, const unsigned char* data, std::size_t length) override;
    long Send(int socket, const unsigned char* data, std::size_t length) override;
    void Shutdown(int socket) override;
    void Close(int socket) override;
};
