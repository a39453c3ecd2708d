#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// The process whose rights are checked: its pid with the start time that makes the pid unambiguous,
// and its uid.
struct AuthorizationSubject {
    pid_t pid = 0;
    uid_t uid = 0;
    uint64_t startTime = 0;
};

// The operating system's authorization service: does a process hold a named right, may the user be
// asked for it, and which rights does the service know.
class AuthorizationService {
public:
    enum class Decision { Allowed, Denied, Cancelled, Unavailable };

    virtual ~AuthorizationService() = default;
    virtual Decision CheckRight(const AuthorizationSubject& subject, const std::string& right, bool allowInteraction) = 0;
    virtual bool RightExists(const std::string& right) = 0;
    // Registers a right with its default rule; false when the service cannot add rights at run time.
    virtual bool CreateRight(const std::string& right, const std::string& rule, const std::string& description) = 0;
};
