#pragma once

#include "mac/ZerithPrivilegedHelper/BASTypes.h"
#include "platform/AuthorizationService.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

// An authorization reference: whose rights are asked for, and the 32-byte external form that
// travels on the helper socket. The external form keeps the protocol's shape but proves nothing: the
// helper takes the subject from the socket's peer credentials.
class BASAuthorization {
public:
    static constexpr size_t kExternalFormSize = 32;
    using ExternalForm = std::array<unsigned char, kExternalFormSize>;

    // A reference for this process, with a fresh random external form; null on failure.
    static std::unique_ptr<BASAuthorization> Create();
    // The helper's view of a peer: the bytes it sent and the credentials of its socket.
    static std::unique_ptr<BASAuthorization> FromExternalForm(const ExternalForm& form, const AuthorizationSubject& peer);

    const ExternalForm& MakeExternalForm() const { return m_externalForm; }
    const AuthorizationSubject& Subject() const { return m_subject; }

    // Asks the installed authorization service for a right: 0, kBASAuthorizationDenied,
    // kBASAuthorizationCanceled or kBASAuthorizationInternal.
    OSStatus CopyRight(const std::string& right, bool allowInteraction) const;

private:
    BASAuthorization(const ExternalForm& form, const AuthorizationSubject& subject);

    ExternalForm m_externalForm;
    AuthorizationSubject m_subject;
};

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat).
std::optional<uint64_t> ProcessStartTime(pid_t pid);
