#pragma once

#include "ClientConnection.h"
#include "ClientSession.h"

#include <chrono>
#include <cstdint>
#include <vector>

// The client authentication over a connection: sends "A" with the user number and the session's
// key blob, and waits for the bridge's answer.
enum class LoginOutcome {
    Authenticated,  // the answer unwrapped; the session is active
    Unavailable,    // the bridge sent the service-unavailable notice
    NoAnswer,       // nothing came within the time-out (refused request or failed validation)
    BadAnswer,      // an answer came that does not unwrap with the session's blob
    SendFailed,
};

const char* LoginOutcomeName(LoginOutcome outcome);

// Frames that arrive before the answer are kept in `others` (when given), in order.
LoginOutcome LogIn(ClientConnection& connection, ClientSession& session, uint32_t userID,
                   std::chrono::milliseconds timeout, std::vector<clientframing::Bytes>* others = nullptr);

// The tool's exit status for a login that did not succeed: the link's failure, or a refusal.
int LoginExitStatus(LoginOutcome outcome, const ClientConnection& connection);
// Says on stderr why a login did not succeed and returns LoginExitStatus.
int ReportFailedLogin(LoginOutcome outcome, const ClientConnection& connection);
