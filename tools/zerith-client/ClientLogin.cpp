/*
 * Runs the client's authentication on a connection and maps the result to names and exit statuses.
 * LogIn sends the "A" control body through session.FrameOf, which seals it only if the session is
 * already active. It then reads frames until an 'E' notice, an 'A' answer or the deadline. Frames
 * that are neither are kept or dropped. ReportFailedLogin prints the reason and returns
 * LoginExitStatus.
 */
#include "ClientLogin.h"

#include "ExitStatus.h"

#include <cstdio>

const char* LoginOutcomeName(LoginOutcome outcome)
{
    switch (outcome) {
    case LoginOutcome::Authenticated:
        return "authenticated";
    case LoginOutcome::Unavailable:
        return "service not available";
    case LoginOutcome::NoAnswer:
        return "no answer";
    case LoginOutcome::BadAnswer:
        return "answer does not unwrap with the key blob";
    case LoginOutcome::SendFailed:
        return "send failed";
    }
    return "?";
}

LoginOutcome LogIn(ClientConnection& connection, ClientSession& session, uint32_t userID,
                   std::chrono::milliseconds timeout, std::vector<clientframing::Bytes>* others)
{
    if (!connection.SendRaw(session.FrameOf(clientframing::ControlBody("A", session.AuthenticationArguments(userID)))))
        return LoginOutcome::SendFailed;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is recomputed on each pass, so unrelated frames never extend the total
        // wait.
        if (left.count() <= 0)
            return LoginOutcome::NoAnswer;
        const auto frame = connection.ReadFrame(left);
        if (!frame)
            return LoginOutcome::NoAnswer;
        // The notice is checked first; a frame can be either kind but not both.
        if (ClientSession::IsUnavailableNotice(*frame))
            return LoginOutcome::Unavailable;
        if (ClientSession::IsAuthenticationAnswer(*frame))
            return session.Accept(*frame) ? LoginOutcome::Authenticated : LoginOutcome::BadAnswer;
        if (others)
            others->push_back(*frame);
    }
}

int LoginExitStatus(LoginOutcome outcome, const ClientConnection& connection)
{
    // A closed link outranks the outcome: the bridge closing instead of answering gives NoAnswer
    // here but still exits as a lost link.
    if (outcome == LoginOutcome::SendFailed || connection.PeerClosed())
        return kExitLinkLost;
    return outcome == LoginOutcome::Authenticated ? kExitDone : kExitAuthFailed;
}

int ReportFailedLogin(LoginOutcome outcome, const ClientConnection& connection)
{
    const int status = LoginExitStatus(outcome, connection);
    std::fprintf(stderr, "zerith-client: authentication failed (%s)\n",
                 status == kExitLinkLost ? "the link to the bridge failed" : LoginOutcomeName(outcome));
    return status;
}
