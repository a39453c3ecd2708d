#pragma once

// A machine whose secure session can be set up again when it asks for it mid-job.
class HandshakeRestart {
public:
    virtual ~HandshakeRestart() = default;
    virtual void DoHandshake() = 0;
};
