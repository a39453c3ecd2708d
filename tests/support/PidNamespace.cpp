/*
 * Runs test processes inside a private PID namespace made by unshare, whose init takes requests
 * and sends reports over a SOCK_SEQPACKET socket pair. Create starts unshare with the init and
 * waits for its first report. Start and StartNamed build NUL-separated requests through Request,
 * which tags each with a fresh member number and reads reports until that member has started,
 * exited or been refused. ReadReport is the only reader of the link, and it fills the started and
 * exit maps shared by Request and WaitExit, so a report for one member may arrive while another is
 * awaited. Each returned ChildProcess holds the namespace through a NamespaceMember.
 */
#include "PidNamespace.h"
#include "WaitReadable.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace std::chrono_literals;

const char* const kUnshare = "/usr/bin/unshare";
// Starting a process takes a fork and an exec; the generous bound only matters when the init hangs.
constexpr auto kStartTimeout = 30s;

// A namespace member: its end is reported by the namespace's init, which reaps it.
class NamespaceMember : public ChildProcess::Lifetime {
public:
    // Holding the shared namespace keeps the init and its link alive for as long as the
    // ChildProcess owning this lifetime exists.
    NamespaceMember(std::shared_ptr<PidNamespace> space, int member) : m_space(std::move(space)), m_member(member) {}
    // Waits through the namespace's reports rather than on the process itself, since the member is
    // reaped by the init.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout) override { return m_space->WaitExit(m_member, timeout); }

private:
    const std::shared_ptr<PidNamespace> m_space;
    const int m_member;
};

// Splits at every single space and keeps empty words: "exited 3 0" gives three words, "a  b" gives
// "a", "", "b", and an empty text gives one empty word, so words[0] always exists.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find(' ', start);
        words.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return words;
}

}  // namespace

// Builds a whole namespace and drops it at once, so the destructor tears it down again; each call
// pays a full start.
bool PidNamespace::Available(std::string& reason)
{
    return Create(reason) != nullptr;
}

std::shared_ptr<PidNamespace> PidNamespace::Create(std::string& reason)
{
    if (::access(kUnshare, X_OK) != 0) {
        reason = std::string(kUnshare) + " is not available";
        return nullptr;
    }
    // Sequenced packets keep each request and each report a message of its own, so one recvmsg
    // takes exactly one report.
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, link) != 0) {
        reason = std::string("socketpair: ") + std::strerror(errno);
        return nullptr;
    }
    // The kernel then tells each report's sender as this process sees it.
    const int on = 1;
    ::setsockopt(link[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // The init is told its end of the link by number in its arguments. The parent's copy is then
    // closed, so that once the init is gone a read sees end of file instead of blocking.
    auto unshare = ChildProcess::Start(kUnshare,
                                       {kUnshare, "--user", "--map-root-user", "--pid", "--fork", "--mount-proc",
                                        "--kill-child", ZERITH_NAMESPACE_INIT, std::to_string(link[1])},
                                       {}, link[1]);
    ::close(link[1]);
    if (!unshare) {
        ::close(link[0]);
        reason = "cannot start unshare";
        return nullptr;
    }
    // Create is the only place an object is made, and always inside a shared_ptr, which Request's
    // shared_from_this relies on.
    std::shared_ptr<PidNamespace> space(new PidNamespace(std::move(*unshare), link[0]));
    // The init says "ready" once it runs in the new namespace; unshare ends at once where it cannot
    // make one, which closes the link.
    if (!space->ReadReport(kStartTimeout) || space->m_initGone) {
        const auto status = space->m_unshare.WaitExit(kStartTimeout);
        reason = "unshare --user --pid failed (status " + (status ? std::to_string(*status) : "unknown") + ")";
        return nullptr;
    }
    return space;
}

PidNamespace::~PidNamespace()
{
    // Closing the link ends the init; the kernel then ends every process left in the namespace.
    ::close(m_link);
    // unshare is killed after the link closes, so it is gone even if it did not end along with the
    // init.
    m_unshare.Kill();
}

std::optional<ChildProcess> PidNamespace::Start(const std::string& program, const std::vector<std::string>& arguments,
                                                const ChildProcess::Environment& environment)
{
    // Field 1 is a placeholder that Request replaces with the member number. The fields that
    // follow are the count of environment entries, the entries as name=value, the program and then
    // its arguments.
    std::vector<std::string> fields{"run", "", std::to_string(environment.size())};
    for (const auto& [name, value] : environment)
        fields.push_back(name + "=" + value);
    fields.push_back(program);
    fields.insert(fields.end(), arguments.begin(), arguments.end());
    return Request(fields);
}

std::optional<ChildProcess> PidNamespace::StartNamed(const std::string& commandName)
{
    return Request({"named", "", commandName});
}

std::optional<ChildProcess> PidNamespace::Request(const std::vector<std::string>& fields)
{
    // Member numbers start at 1 and are never reused, so a late report for an earlier member
    // cannot be taken for this one.
    const int member = m_nextMember++;
    std::string message;
    for (std::size_t i = 0; i < fields.size(); ++i)
        message += (i == 1 ? std::to_string(member) : fields[i]) + '\0';
    // A short or failed send yields no process; MSG_NOSIGNAL makes a closed link an error rather
    // than a SIGPIPE.
    if (::send(m_link, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
        return std::nullopt;
    // A refusal report carries no member number, so the flag is cleared here and taken to answer
    // the request in flight.
    m_refused = false;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Reports about other members fill the maps on the way. The loop ends on this member's start
    // or exit, on a refusal, on the init's end, or after 30 s.
    while (m_startedPids.count(member) == 0 && m_exitStatus.count(member) == 0 && !m_refused && !m_initGone) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadReport(left))
            return std::nullopt;
    }
    const auto started = m_startedPids.find(member);
    // A member that exited with no start reported, or a refused one, leaves no process id and so
    // no ChildProcess.
    if (started == m_startedPids.end())
        return std::nullopt;
    return ChildProcess(started->second, std::make_unique<NamespaceMember>(shared_from_this(), member));
}

std::optional<int> PidNamespace::WaitExit(int member, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_exitStatus.count(member) == 0 && !m_initGone) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A zero timeout still takes a report already queued. The loop stops only when none came
        // and the time is up, so queued reports are drained first.
        if (!ReadReport(std::max(left, std::chrono::milliseconds(0))) && left.count() <= 0)
            break;
    }
    const auto status = m_exitStatus.find(member);
    if (status != m_exitStatus.end())
        return status->second;
    // The init ends only with the namespace, and every member with it.
    if (m_initGone)
        return 128 + SIGKILL;
    return std::nullopt;
}

bool PidNamespace::ReadReport(std::chrono::milliseconds timeout)
{
    // Once the init is gone the link yields nothing more, so no wait is made.
    if (m_initGone)
        return false;
    if (!WaitReadable(m_link, timeout))
        return false;

    char text[256];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    // One byte of the buffer is kept free, so at most 255 bytes of a report are read.
    iovec data{text, sizeof text - 1};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(m_link, &header, MSG_CMSG_CLOEXEC);
    // An empty read means the init's end closed, and an error is handled the same way. Either
    // counts as a report, so the callers' loops re-check m_initGone.
    if (got <= 0) {
        m_initGone = true;
        return true;
    }
    // Because SO_PASSCRED is set on this end, the credentials carry the sending process's pid as
    // this process sees it. The value stays -1 when no credentials came.
    int sender = -1;
    for (cmsghdr* part = CMSG_FIRSTHDR(&header); part != nullptr; part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS) {
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(part), sizeof credentials);
            sender = credentials.pid;
        }
    }
    const std::vector<std::string> words = Words(std::string(text, static_cast<std::size_t>(got)));
    // A started report is kept only with a sender pid, which becomes the member's id: "started 4"
    // from pid 9123 maps member 4 to 9123. "exited 4 0" records status 0. Unknown or malformed
    // reports are dropped.
    if (words[0] == "started" && words.size() == 2 && sender > 0)
        m_startedPids[std::stoi(words[1])] = sender;
    else if (words[0] == "exited" && words.size() == 3)
        m_exitStatus[std::stoi(words[1])] = std::stoi(words[2]);
    else if (words[0] == "refused")
        m_refused = true;
    return true;
}
