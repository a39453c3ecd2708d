#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FileStore;
class MiravaSimControl;
class MiravaSimFaults;
class MiravaSimLink;
class MiravaSimRecord;
class MiravaSimSocket;

// A print-and-cut machine on the network: it listens on an IPv4 address (a loopback one in tests)
// at its control port, where the bridge asks for its status, version and serial number, and at its
// data port, which speaks the machine messages, the parser's packets and the secure handshake as
// the serial line does. Every connection is served on its own thread until it ends or the machine
// drops it.
class MiravaSimWifi {
public:
    static constexpr int kControlPort = 7007;
    static constexpr int kDataPort = 7008;

    // Null when either port cannot be bound on the address (taken, or no such local address).
    static std::unique_ptr<MiravaSimWifi> Start(const std::string& address, std::shared_ptr<MiravaSimRecord> record,
                                                std::shared_ptr<MiravaSimFaults> faults,
                                                std::shared_ptr<FileStore> files);
    ~MiravaSimWifi();
    MiravaSimWifi(const MiravaSimWifi&) = delete;
    MiravaSimWifi& operator=(const MiravaSimWifi&) = delete;

    const std::string& Address() const { return m_address; }
    MiravaSimRecord& Record() { return *m_record; }
    MiravaSimFaults& Faults() { return *m_faults; }
    const std::shared_ptr<MiravaSimRecord>& SharedRecord() const { return m_record; }

    // On: stops listening, so that connections are refused; off: listens again. False when the
    // ports cannot be bound again.
    bool Refuse(bool on);
    // Drops every connection; the machine goes on listening.
    void CloseConnections();
    // Whether the newest data connection is encrypted now.
    bool Secure() const;
    // The data connections accepted so far.
    int DataConnections() const;

private:
    MiravaSimWifi(std::string address, std::shared_ptr<MiravaSimRecord> record, std::shared_ptr<MiravaSimFaults> faults,
                  std::shared_ptr<FileStore> files);

    bool Listen();
    void StopListening();
    void Accept();
    void Serve(int listener);

    const std::string m_address;
    const std::shared_ptr<MiravaSimRecord> m_record;
    const std::shared_ptr<MiravaSimFaults> m_faults;
    const std::shared_ptr<FileStore> m_files;

    mutable std::mutex m_mutex;  // guards the connections and the count
    std::vector<std::unique_ptr<MiravaSimControl>> m_controls;
    std::vector<std::unique_ptr<MiravaSimLink>> m_links;
    int m_dataConnections = 0;

    // The listening side, used by the owner's thread (Start, Refuse, destruction) only.
    std::unique_ptr<MiravaSimSocket> m_controlListener;
    std::unique_ptr<MiravaSimSocket> m_dataListener;
    int m_wakePipe[2] = {-1, -1};
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
};
