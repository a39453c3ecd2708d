// zerith-client: talks to a running bridge as the design client would.
//
//   zerith-client [--port N] ping                 send "ping", print the reply frame
//   zerith-client [--port N] control WORD [HEX]   send a control word with optional argument bytes
//   zerith-client [--port N] raw HEX              send raw bytes as they stand
//   zerith-client [--port N] auth [--user N] [--blob HEX | --blob-length N] [COMMAND ...]
//                                                 authenticate first; the command then travels
//                                                 encrypted (raw bytes excepted)
//   zerith-client [--port N] [auth ...] cut|pause|resume|stop|firmware|watch ...
//                                                 machine commands (MachineCommands), over an
//                                                 encrypted session after auth
//
//   zerith-client sim --socket PATH [--timeout S] COMMAND...
//                                                 steer a bridge in simulation mode: each command
//                                                 line goes to its control socket, the answer is
//                                                 printed (exit 0 when every answer is "ok ...")
//
// Replies are printed as hex, one frame a line, until none arrives for --wait milliseconds. After
// authentication, a frame that decrypts under the session key is also printed decrypted.

#include "ClientConnection.h"
#include "ClientLogin.h"
#include "MachineCommands.h"
#include "SimulationSocketClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: zerith-client [--port N] [--wait MS] ping\n"
                 "       zerith-client [--port N] [--wait MS] control WORD [HEXARGS]\n"
                 "       zerith-client [--port N] [--wait MS] raw HEXBYTES\n"
                 "       zerith-client [--port N] [--wait MS] auth [--user N] [--blob HEX | --blob-length N] "
                 "[COMMAND ...]\n"
                 "       zerith-client sim --socket PATH [--timeout S] COMMAND...\n");
    MachineCommands::PrintUsage(stderr);
}

bool ParseHex(const std::string& text, clientframing::Bytes& out)
{
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':')
            digits += c;
    if (digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = digits.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

struct AuthRequest {
    bool wanted = false;
    uint32_t user = 0;
    clientframing::Bytes blob;
    size_t blobLength = ClientSession::kMinBlobLength;
};

// Reads "auth" and its options at argv[i]; i ends at the next command. False on a bad option.
bool ParseAuth(int argc, char** argv, int& i, AuthRequest& auth)
{
    if (i >= argc || std::strcmp(argv[i], "auth") != 0)
        return true;
    auth.wanted = true;
    for (++i; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--user") == 0)
            auth.user = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (std::strcmp(argv[i], "--blob") == 0) {
            if (!ParseHex(argv[i + 1], auth.blob))
                return false;
        } else if (std::strcmp(argv[i], "--blob-length") == 0)
            auth.blobLength = static_cast<size_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else
            return false;
    }
    if (auth.blob.empty())
        auth.blob = ClientSession::RandomBlob(auth.blobLength);
    return true;
}

void PrintFrame(const clientframing::Bytes& frame, const ClientSession& session)
{
    std::printf("%s\n", clientframing::Hex(frame).c_str());
    const auto body = clientframing::BodyOf(frame);
    if (!session.Active() || body.empty() || body.size() % 16 != 0)
        return;
    if (const auto plain = session.Open(body))
        std::printf("  decrypted: %s\n", clientframing::Hex(*plain).c_str());
}

// The "sim" subcommand: argv holds what follows its name.
int Simulation(int argc, char** argv)
{
    std::string socketPath;
    double seconds = 30;
    int i = 0;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (std::strcmp(argv[i], "--socket") == 0) {
            socketPath = argv[i + 1];
        } else if (std::strcmp(argv[i], "--timeout") == 0) {
            char* end = nullptr;
            seconds = std::strtod(argv[i + 1], &end);
            if (*end != '\0' || !(seconds > 0 && seconds <= 86400))
                return 64;
        } else {
            return 64;
        }
    }
    if (socketPath.empty() || i >= argc)
        return 64;
    SimulationSocketClient client;
    std::string error;
    if (!client.Connect(socketPath, error)) {
        std::fprintf(stderr, "zerith-client: control socket: %s\n", error.c_str());
        return 1;
    }
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    for (; i < argc; ++i) {
        const auto answer = client.Execute(argv[i], timeout, error);
        if (!answer) {
            std::fprintf(stderr, "zerith-client: %s: %s\n", argv[i], error.c_str());
            return 2;
        }
        std::printf("%s\n", answer->c_str());
        if (answer->compare(0, 2, "ok") != 0)
            return 1;
        // A listing answers "ok N" and then N lines.
        const std::string command = argv[i];
        if (command == "vexa-record" || command == "vexa-firmware" || command == "brask-record" ||
            command == "wandra-files") {
            char* end = nullptr;
            const unsigned long lines = std::strtoul(answer->c_str() + 2, &end, 10);
            for (unsigned long line = 0; line < lines; ++line) {
                const auto more = client.ReadLine(timeout, error);
                if (!more) {
                    std::fprintf(stderr, "zerith-client: %s: %s\n", argv[i], error.c_str());
                    return 2;
                }
                std::printf("%s\n", more->c_str());
            }
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int port = 6873;
    int waitMs = 500;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--wait") == 0)
            waitMs = std::atoi(argv[i + 1]);
        else {
            Usage();
            return 64;
        }
    }
    if (i < argc && std::strcmp(argv[i], "sim") == 0) {
        const int status = Simulation(argc - i - 1, argv + i + 1);
        if (status == 64)
            Usage();
        return status;
    }
    AuthRequest auth;
    if (!ParseAuth(argc, argv, i, auth)) {
        Usage();
        return 64;
    }
    if (i >= argc && !auth.wanted) {
        Usage();
        return 64;
    }
    const std::string command = i < argc ? argv[i] : "";
    if (MachineCommands::Handles(command)) {
        std::optional<MachineCommands::Login> login;
        if (auth.wanted)
            login = MachineCommands::Login{auth.user, auth.blob, std::chrono::milliseconds(waitMs) * 20};
        return MachineCommands::Run(command, port, argc - i - 1, argv + i + 1, login);
    }
    clientframing::Bytes toSend;
    clientframing::Bytes body;  // a command that travels encrypted once authenticated
    if (command == "ping" && i + 1 == argc) {
        body = clientframing::ControlBody("ping");
    } else if (command == "control" && (i + 2 == argc || i + 3 == argc)) {
        clientframing::Bytes arguments;
        if (i + 3 == argc && !ParseHex(argv[i + 2], arguments)) {
            std::fprintf(stderr, "zerith-client: bad hex arguments\n");
            return 64;
        }
        body = clientframing::ControlBody(argv[i + 1], arguments);
    } else if (command == "raw" && i + 2 == argc) {
        if (!ParseHex(argv[i + 1], toSend)) {
            std::fprintf(stderr, "zerith-client: bad hex bytes\n");
            return 64;
        }
    } else if (!command.empty()) {
        Usage();
        return 64;
    }

    ClientConnection connection;
    std::string error;
    if (!connection.Connect("127.0.0.1", port, error)) {
        std::fprintf(stderr, "zerith-client: cannot connect to 127.0.0.1:%d: %s\n", port, error.c_str());
        return 1;
    }
    ClientSession session(auth.blob);
    if (auth.wanted) {
        std::vector<clientframing::Bytes> before;
        const LoginOutcome outcome =
            LogIn(connection, session, auth.user, std::chrono::milliseconds(waitMs) * 20, &before);
        for (const auto& frame : before)
            PrintFrame(frame, session);
        std::printf("auth: %s\n", LoginOutcomeName(outcome));
        if (outcome != LoginOutcome::Authenticated)
            return 2;
    }
    if (!body.empty())
        toSend = session.FrameOf(body);
    if (!toSend.empty() && !connection.SendRaw(toSend)) {
        std::fprintf(stderr, "zerith-client: send failed\n");
        return 1;
    }
    while (auto frame = connection.ReadFrame(std::chrono::milliseconds(waitMs)))
        PrintFrame(*frame, session);
    if (connection.PeerClosed())
        std::printf("(connection closed by the bridge)\n");
    return 0;
}
