#pragma once

#include "GetSender.h"
#include "Packet64.h"
#include "PutReceiver.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class WandraFaults;
class FileStore;

// The designer's command side: the version request, its parser (open, close, pwd), puts, gets
// with resume and cancel, and the secure and unsecure requests, which the link acts on. Takes the
// bridge's packets in order from the link and answers through it.
class WandraMachine {
public:
    struct Link {
        std::function<bool(const Packet64::Bytes&)> send;
        // "secure" was accepted: what follows on the line is the handshake (called after the reply).
        std::function<void()> onSecure;
        // The empty command of count 5: the link is plain again from the next byte on.
        std::function<void()> onUnsecure;
    };

    // secureCapable: the link can carry the handshake (CDC); otherwise "secure" is refused.
    WandraMachine(std::shared_ptr<FileStore> files, std::shared_ptr<WandraFaults> faults, bool secureCapable,
                  Link link);
    ~WandraMachine();

    void OnPacket(const Packet64::Bytes& packet);
    // Ends the get sender: nothing is sent afterwards.
    void Stop();

    bool ParserOpen() const;
    // The resume offsets the bridge asked for, in order (-1: cancel).
    std::vector<long> Resumes() const;
    // Every command text the device took, in order (put data excluded).
    std::vector<std::string> Commands() const;

private:
    void Command(const Packet64::Bytes& packet);
    void StartGet(const std::string& name);
    void Reply(const std::string& text);

    const std::shared_ptr<FileStore> m_files;
    const std::shared_ptr<WandraFaults> m_faults;
    const bool m_secureCapable;
    const Link m_link;
    PutReceiver m_put;  // used on the link's packet thread only
    GetSender m_getSender;

    mutable std::mutex m_mutex;  // guards the members below
    bool m_parserOpen = false;
    std::vector<long> m_resumes;
    std::vector<std::string> m_commands;
};
