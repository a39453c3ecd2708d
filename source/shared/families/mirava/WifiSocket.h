#pragma once

#include "shared/transport/ByteTransport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class TcpTransport;

// One TCP connection to a print-and-cut machine on the network. A failed send reconnects and sends
// again; reads wait at most the read time-out the protocol has set, so a silent machine cannot hold
// a command for ever. Close from another thread ends a connect, read or write in progress at once.
class WifiSocket : public ByteTransport {
public:
    // Results of Open.
    static constexpr int kConnected = 1;
    static constexpr int kFailed = 2;
    static constexpr int kTimedOut = 3;
    // A connection that neither comes about nor fails within this (nominal) time has timed out.
    static constexpr std::chrono::milliseconds kConnectTimeout{7000};
    // Sends of one write, each after reconnecting when the last one failed.
    static constexpr int kWriteTries = 3;
    // The read wait until the protocol sets one.
    static constexpr int kDefaultReadTimeoutMs = 3000;

    // The address in host order, the first octet of its dotted form most significant.
    WifiSocket(unsigned long address, int port);
    ~WifiSocket() override;
    WifiSocket(const WifiSocket&) = delete;
    WifiSocket& operator=(const WifiSocket&) = delete;

    // kConnected, kFailed (refused or failed) or kTimedOut.
    int Open();
    void Close() override;
    // What has arrived: at least one byte and at most length, within the read time-out; 0 when
    // nothing came in time, the connection failed or it is not connected. Nothing is stored past
    // the bytes received.
    int Read(unsigned char* data, int length);
    // The bytes sent; 0 when no try of a send went through.
    int Write(const unsigned char* data, int length) override;
    unsigned long GetAddress() const { return m_address; }
    // As a serial line holds it: below 100 ms a read does not wait, long waits are clamped.
    void SetReadTimeout(int milliseconds);
    // How long a read waits, as set.
    std::chrono::milliseconds ReadWait() const { return std::chrono::milliseconds(m_readWaitMs.load()); }

    // The byte-stream view for framings: gathers reads of what has arrived until length bytes
    // came or one brings nothing, each waiting at most the given time-out.
    int Read(unsigned char* buffer, int length, std::chrono::milliseconds timeout) override;
    int Drain(int mostBytes) override;
    // The last Open, or the reconnection of a write, connected.
    bool IsConnected() const override { return m_connected; }

private:
    std::shared_ptr<TcpTransport> Current() const;
    // Replaces the connection with a new one; unless Close came meanwhile.
    int Connect();
    int ReadWithin(unsigned char* data, int length, std::chrono::milliseconds wait);

    const unsigned long m_address;
    const int m_port;
    mutable std::mutex m_mutex;  // guards m_transport
    std::shared_ptr<TcpTransport> m_transport;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_closed{false};
    std::atomic<int> m_readWaitMs;
};
