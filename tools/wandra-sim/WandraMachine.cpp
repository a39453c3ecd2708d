/*
 * Answers the bridge's 64-byte packets in order. Each packet goes first to the put receiver, and
 * only packets outside a put are read as commands. Commands open or close the parser, start a get,
 * steer it with resume offsets, or switch the link's security through the Link callbacks. m_mutex
 * guards only the parser flag and the logs of commands and resumes, which the getters copy out
 * under it.
 */
#include "WandraMachine.h"

#include "FileStore.h"
#include "WandraFaults.h"

#include <cerrno>
#include <cstdlib>

namespace {

const std::string kVersionRequest = "get \":version\"";
const std::string kGetStart = "get \"";
const std::string kResumeStart = "resume ";

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

}  // namespace

WandraMachine::WandraMachine(std::shared_ptr<FileStore> files, std::shared_ptr<WandraFaults> faults,
                             bool secureCapable, Link link)
    : m_files(std::move(files)), m_faults(faults), m_secureCapable(secureCapable), m_link(std::move(link)),
      m_getSender(faults, m_link.send)
{
}

WandraMachine::~WandraMachine() { Stop(); }

void WandraMachine::Stop() { m_getSender.Stop(); }

bool WandraMachine::ParserOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parserOpen;
}

std::vector<long> WandraMachine::Resumes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resumes;
}

std::vector<std::string> WandraMachine::Commands() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

void WandraMachine::Reply(const std::string& text) { m_link.send(Packet64::Reply(text)); }

void WandraMachine::OnPacket(const Packet64::Bytes& packet)
{
    std::string reply;
    const auto step = m_put.TakeAndStore(packet, *m_files, reply);
    // NotPut means the receiver took nothing from this packet, so it is read as a command; any
    // other step may have left a reply to send.
    if (step == PutReceiver::Step::NotPut) {
        Command(packet);
        return;
    }
    if (step == PutReceiver::Step::Complete) {
        // The device leaves its parser for a transfer.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parserOpen = false;
    }
    if (!reply.empty())
        Reply(reply);
}

void WandraMachine::Command(const Packet64::Bytes& packet)
{
    // A packet of zeros outside a put (the end of a put that had finished already) means nothing.
    if (Packet64::AllZero(packet))
        return;
    const std::string text = Packet64::Text(packet);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(text);
    }
    // An empty text with 5 in byte 0 is the unsecure request: it gets no reply, and the link turns
    // plain from the next byte.
    if (text.empty() && packet[0] == 5) {
        if (m_link.onUnsecure)
            m_link.onUnsecure();
        return;
    }
    if (text == kVersionRequest) {
        Reply(std::to_string(m_faults->Version()));
    } else if (StartsWith(text, kGetStart)) {
        StartGet(text.substr(kGetStart.size()));
    } else if (StartsWith(text, kResumeStart)) {
        errno = 0;
        char* end = nullptr;
        // For example, "resume 1024" resumes at 1024 and "resume -1" cancels. "resume 12x" fails
        // the end check and "resume -2" fails the range check, so both answer error.
        const long offset = std::strtol(text.c_str() + kResumeStart.size(), &end, 10);
        if (errno != 0 || end == nullptr || *end != '\0' || offset < -1 || offset > 0xFFFFFFFFL) {
            Reply("error");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_resumes.push_back(offset);
        }
        if (offset < 0)
            m_getSender.Cancel();
        else
            m_getSender.ResumeFrom(static_cast<uint32_t>(offset));
    } else if (text == "pwd") {
        Reply(ParserOpen() ? "/" : "not open");
    } else if (text == "open") {
        // Each busy answer uses up one of the counted busy answers, and the parser stays closed.
        if (m_faults->TakeBusy()) {
            Reply("busy");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_parserOpen = true;
        }
        Reply("ok");
    } else if (text == "close") {
        // Closing is not answered: the bridge does not wait for it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parserOpen = false;
    } else if (text == "secure") {
        if (!m_secureCapable || !m_link.onSecure) {
            Reply("error");
            return;
        }
        // The reply goes out before onSecure, so "ok" still travels plain and the handshake begins
        // with the next byte.
        Reply("ok");
        m_link.onSecure();
    } else {
        Reply("error");
    }
}

void WandraMachine::StartGet(const std::string& quotedRest)
{
    // quotedRest is what follows get and the opening quote. For a get of a.txt in quotes it is
    // a.txt with the closing quote, and the name becomes a.txt. A missing closing quote answers
    // error.
    if (quotedRest.empty() || quotedRest.back() != '"') {
        Reply("error");
        return;
    }
    const std::string name = quotedRest.substr(0, quotedRest.size() - 1);
    const auto content = m_files->Load(name);
    if (!content) {
        Reply("error");
        return;
    }
    {
        // The parser closes only once the file has loaded; an unknown name leaves it open.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parserOpen = false;
    }
    size_t headerLength = 0;
    auto transfer = Packet64::Transfer(name, *content, headerLength);
    m_getSender.Begin(std::move(transfer), headerLength);
}
