/*
 * Builds authorization references and checks rights for them. The client creates one for itself,
 * with random external-form bytes and its own pid, uid and start time. The helper rebuilds one
 * from the bytes it received and the socket peer's credentials. A right is checked against the
 * subject alone, through the AuthorizationService the platform has installed, and the service's
 * decision is mapped onto the protocol's statuses.
 */
#include "mac/ZerithPrivilegedHelper/BASAuthorization.h"

#include "platform/Platform.h"

#include <sys/random.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// A missing file, an unreadable line, no ')' or too few fields after it all yield nullopt.
std::optional<uint64_t> ProcessStartTime(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!file || !std::getline(file, line))
        return std::nullopt;
    // The command name in parentheses may hold spaces and parentheses: fields count from the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // The text after the last ')' starts at field 3, so twenty reads leave field 22 in field.
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // After the name come the state (field 3) ... up to the start time (field 22).
    for (int index = 3; index <= 22; ++index)
        if (!(fields >> field))
            return std::nullopt;
    // stoull throws on text that is not a number or that overflows, and either case becomes
    // nullopt.
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

BASAuthorization::BASAuthorization(const ExternalForm& form, const AuthorizationSubject& subject)
    : m_externalForm(form), m_subject(subject)
{
}

std::unique_ptr<BASAuthorization> BASAuthorization::Create()
{
    ExternalForm form{};
    // A failed or short getrandom makes Create return null.
    if (getrandom(form.data(), form.size(), 0) != static_cast<ssize_t>(form.size()))
        return nullptr;
    // Pid, uid and start time together name this process, so a later process that reuses the pid
    // does not match.
    AuthorizationSubject self;
    self.pid = getpid();
    self.uid = getuid();
    const auto startTime = ProcessStartTime(self.pid);
    if (!startTime)
        return nullptr;
    self.startTime = *startTime;
    return std::unique_ptr<BASAuthorization>(new BASAuthorization(form, self));
}

std::unique_ptr<BASAuthorization> BASAuthorization::FromExternalForm(const ExternalForm& form,
                                                                     const AuthorizationSubject& peer)
{
    return std::unique_ptr<BASAuthorization>(new BASAuthorization(form, peer));
}

OSStatus BASAuthorization::CopyRight(const std::string& right, bool allowInteraction) const
{
    const auto service = Platform::Get<AuthorizationService>();
    if (!service)
        return kBASAuthorizationInternal;
    // Unavailable, and any decision the switch does not list, falls through to
    // kBASAuthorizationInternal.
    switch (service->CheckRight(m_subject, right, allowInteraction)) {
    case AuthorizationService::Decision::Allowed:
        return kBASNoError;
    case AuthorizationService::Decision::Denied:
        return kBASAuthorizationDenied;
    case AuthorizationService::Decision::Cancelled:
        return kBASAuthorizationCanceled;
    case AuthorizationService::Decision::Unavailable:
        break;
    }
    return kBASAuthorizationInternal;
}
