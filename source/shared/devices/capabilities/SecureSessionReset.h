#pragma once

// A machine whose secure link was set up with the credentials of a client session. When a new
// session begins, the machine forgets that link, so that its next start-up sets it up again with
// the new session's credentials and announces the machine as on the first connection.
class SecureSessionReset {
public:
    virtual ~SecureSessionReset() = default;
    virtual void ForgetSecureSession() = 0;
};
