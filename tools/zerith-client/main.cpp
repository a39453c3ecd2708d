// zerith-client: talks to a running bridge as the design client would. `zerith-client --help` lists
// the commands, `zerith-client help COMMAND` shows one; the exit statuses are those of ExitStatus.h.

#include "ClientConnection.h"
#include "ClientLogin.h"
#include "CommandHelp.h"
#include "ExitStatus.h"
#include "HexText.h"
#include "MachineCommands.h"
#include "ProgressLine.h"
#include "SimulationSocketClient.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

// The simulation commands that answer "ok N" and then N lines: the first word of the command line.
bool IsListing(const std::string& commandLine)
{
    // Only the first word is compared, so arguments after it do not matter.
    static const char* const kListings[] = {"vexa-record", "vexa-firmware", "brask-record", "wandra-files",
                                            "mirava-record", "mirava-commands", "mirava-parser", "mirava-pings",
                                            "mirava-files"};
    // With no space, find gives npos and the whole line is the word; "mirava-files x" gives
    // "mirava-files".
    const std::string word = commandLine.substr(0, commandLine.find(' '));
    for (const char* listing : kListings)
        if (word == listing)
            return true;
    return false;
}

using clientframing::Bytes;

// ParseGlobal keeps the port within 1–65535 and the wait within 1–3600000 ms.
struct GlobalOptions {
    int port = 6873;
    int waitMs = 500;
    bool progress = ProgressLine::WantedByDefault();
};

// The blob stays empty until ParseAuth runs. There it is filled with blobLength random bytes when
// --blob is absent, so blobLength matters only in that case.
struct AuthRequest {
    bool wanted = false;
    uint32_t user = 0;
    Bytes blob;
    size_t blobLength = ClientSession::kMinBlobLength;
};

// A whole number within [low, high]; nothing otherwise.
std::optional<long long> WholeNumber(const char* text, long long low, long long high)
{
    // errno is cleared because strtoll sets ERANGE on overflow but never resets it. The end checks
    // reject empty text and trailing characters such as "12x".
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < low || value > high)
        return std::nullopt;
    return value;
}

bool AsksForHelp(const char* argument) { return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0; }

// Reads the options before the command at argv[i]; i ends at the command. False after a usage error.
bool ParseGlobal(int argc, char** argv, int& i, GlobalOptions& global)
{
    // The loop stops at the first word not starting with "--" or at --help, leaving that word at
    // argv[i] for main.
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0 && !AsksForHelp(argv[i]); ++i) {
        const std::string option = argv[i];
        if (option == "--progress" || option == "--no-progress") {
            global.progress = option == "--progress";
            continue;
        }
        if (option != "--port" && option != "--wait") {
            CommandHelp::UsageError("", "unknown option " + option);
            return false;
        }
        if (i + 1 >= argc) {
            CommandHelp::UsageError("", option + " needs a value");
            return false;
        }
        const auto value = option == "--port" ? WholeNumber(argv[i + 1], 1, 65535) : WholeNumber(argv[i + 1], 1, 3600000);
        if (!value) {
            CommandHelp::UsageError("", "bad value for " + option + ": '" + argv[i + 1] + "'");
            return false;
        }
        (option == "--port" ? global.port : global.waitMs) = static_cast<int>(*value);
        // Steps past the option's value; the loop's own ++i then moves to the next word.
        ++i;
    }
    return true;
}

// Reads "auth" and its options at argv[i]; i ends at the next command. False after a usage error.
bool ParseAuth(int argc, char** argv, int& i, AuthRequest& auth)
{
    // Without "auth", i stays where it was and the request stays unwanted.
    if (i >= argc || std::strcmp(argv[i], "auth") != 0)
        return true;
    auth.wanted = true;
    // Each option takes its value, hence i += 2. The first word without "--" ends the loop and
    // becomes the command.
    for (++i; i < argc && std::strncmp(argv[i], "--", 2) == 0 && !AsksForHelp(argv[i]); i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            CommandHelp::UsageError("auth", option + " needs a value");
            return false;
        }
        const char* value = argv[i + 1];
        bool good = true;
        if (option == "--user") {
            // value_or(0) only fills the field; a bad value is still reported through good below.
            const auto user = WholeNumber(value, 0, UINT32_MAX);
            good = user.has_value();
            auth.user = static_cast<uint32_t>(user.value_or(0));
        } else if (option == "--blob") {
            good = ParseHexText(value, auth.blob) && !auth.blob.empty();
        } else if (option == "--blob-length") {
            const auto length = WholeNumber(value, 1, 4096);
            good = length.has_value();
            auth.blobLength = static_cast<size_t>(length.value_or(0));
        } else {
            CommandHelp::UsageError("auth", "unknown option " + option);
            return false;
        }
        if (!good) {
            CommandHelp::UsageError("auth", "bad value for " + option + ": '" + value + "'");
            return false;
        }
    }
    // A --blob-length given together with --blob has no effect.
    if (auth.blob.empty())
        auth.blob = ClientSession::RandomBlob(auth.blobLength);
    return true;
}

// Decryption is tried only on an active session and a body that is a nonzero multiple of 16. If
// Open gives nothing, only the hex line is printed.
void PrintFrame(const Bytes& frame, const ClientSession& session)
{
    std::printf("%s\n", clientframing::Hex(frame).c_str());
    const auto body = clientframing::BodyOf(frame);
    if (!session.Active() || body.empty() || body.size() % 16 != 0)
        return;
    if (const auto plain = session.Open(body))
        std::printf("  decrypted: %s\n", clientframing::Hex(*plain).c_str());
}

bool IsPingReply(const Bytes& frame)
{
    const Bytes body = clientframing::BodyOf(frame);
    return body.size() == 2 && body[0] == 0xFF && body[1] == 'V';
}

// ping, control and raw, and auth without a command: one message (or none), then the frames that
// come back are printed. argv holds what follows the command's name.
int RunLinkCommand(const std::string& command, int argc, char** argv, const GlobalOptions& global,
                   const AuthRequest& auth)
{
    // raw fills toSend directly and goes out unframed. ping and control fill body, which is framed
    // only after login. With no command (auth alone), nothing is sent and only frames are read.
    Bytes toSend;
    Bytes body;  // a command that travels encrypted once authenticated
    const size_t arguments = static_cast<size_t>(argc);
    if (command == "ping") {
        if (arguments != 0) {
            CommandHelp::UsageError(command, "takes no arguments");
            return kExitUsage;
        }
        body = clientframing::ControlBody("ping");
    } else if (command == "control") {
        Bytes argumentBytes;
        if (arguments < 1 || arguments > 2) {
            CommandHelp::UsageError(command, "takes a word and optional hex argument bytes");
            return kExitUsage;
        }
        // The second argument is optional; without it the control body carries no argument bytes.
        if (arguments == 2 && !ParseHexText(argv[1], argumentBytes)) {
            CommandHelp::UsageError(command, std::string("'") + argv[1] + "' is not hex bytes");
            return kExitUsage;
        }
        body = clientframing::ControlBody(argv[0], argumentBytes);
    } else if (command == "raw") {
        if (arguments != 1 || !ParseHexText(argv[0], toSend) || toSend.empty()) {
            CommandHelp::UsageError(command, "takes one argument of hex bytes");
            return kExitUsage;
        }
    }

    ClientConnection connection;
    std::string error;
    // The bridge is always reached on the loopback address, at the chosen port.
    if (!connection.Connect("127.0.0.1", global.port, error)) {
        std::fprintf(stderr, "zerith-client: cannot connect to the bridge at 127.0.0.1:%d: %s\n", global.port,
                     error.c_str());
        return kExitLinkLost;
    }
    ClientSession session(auth.blob);
    if (auth.wanted) {
        std::vector<Bytes> before;
        const LoginOutcome outcome =
            LogIn(connection, session, auth.user, std::chrono::milliseconds(global.waitMs) * 20, &before);
        // Frames that arrived during login are printed after it, with the session as login left
        // it.
        for (const auto& frame : before)
            PrintFrame(frame, session);
        std::printf("auth: %s\n", LoginOutcomeName(outcome));
        if (outcome != LoginOutcome::Authenticated)
            return ReportFailedLogin(outcome, connection);
    }
    // Framing comes after login, so the session's state at send time decides how the body is
    // framed.
    if (!body.empty())
        toSend = session.FrameOf(body);
    if (!toSend.empty() && !connection.SendRaw(toSend)) {
        std::fprintf(stderr, "zerith-client: the link to the bridge failed while sending\n");
        return kExitLinkLost;
    }
    // Each frame restarts the wait. Reading ends when no frame comes within --wait, or the link
    // ends. ping stops early at its reply.
    while (auto frame = connection.ReadFrame(std::chrono::milliseconds(global.waitMs))) {
        PrintFrame(*frame, session);
        if (command == "ping" && IsPingReply(*frame))
            return kExitDone;
    }
    if (command == "ping") {
        std::fprintf(stderr, "zerith-client: %s\n",
                     connection.PeerClosed() ? "the bridge closed the connection before its ping reply"
                                             : "no ping reply within --wait");
        // A closed link counts as lost, silence as a time-out.
        return connection.PeerClosed() ? kExitLinkLost : kExitTimedOut;
    }
    // Some words end the link on purpose ("X"): that is their answer, shown but not a failure.
    if (connection.PeerClosed())
        std::printf("(connection closed by the bridge)\n");
    return kExitDone;
}

// The "sim" command: argv holds what follows its name.
int Simulation(int argc, char** argv)
{
    // The timeout applies to each answer and each further line, not to the whole run.
    std::string socketPath;
    double seconds = 30;
    int i = 0;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc || (option != "--socket" && option != "--timeout")) {
            CommandHelp::UsageError("sim", i + 1 >= argc ? option + " needs a value" : "unknown option " + option);
            return kExitUsage;
        }
        if (option == "--socket") {
            socketPath = argv[i + 1];
            continue;
        }
        char* end = nullptr;
        // An empty value leaves seconds at 0 and is refused. A NaN fails the range test because
        // the comparisons are negated as a whole. For example, 1.5 becomes 1500 ms below.
        seconds = std::strtod(argv[i + 1], &end);
        if (*end != '\0' || !(seconds > 0 && seconds <= 86400)) {
            CommandHelp::UsageError("sim", std::string("bad value for --timeout: '") + argv[i + 1] + "'");
            return kExitUsage;
        }
    }
    // Options must come before the command lines; the first word without "--" starts them.
    if (socketPath.empty() || i >= argc) {
        CommandHelp::UsageError("sim", socketPath.empty() ? "--socket is required" : "no command to send");
        return kExitUsage;
    }
    SimulationSocketClient client;
    std::string error;
    if (!client.Connect(socketPath, error)) {
        std::fprintf(stderr, "zerith-client: control socket: %s\n", error.c_str());
        return kExitLinkLost;
    }
    const auto timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    // Each remaining argument is one command line, sent in order. The first time-out or non-ok
    // answer ends the run.
    for (; i < argc; ++i) {
        const auto answer = client.Execute(argv[i], timeout, error);
        if (!answer) {
            std::fprintf(stderr, "zerith-client: %s: %s\n", argv[i], error.c_str());
            return kExitTimedOut;
        }
        std::printf("%s\n", answer->c_str());
        if (answer->compare(0, 2, "ok") != 0)
            return kExitFailed;
        // A listing answers "ok N" and then N lines.
        const std::string command = argv[i];
        if (IsListing(command)) {
            char* end = nullptr;
            // The count follows "ok"; strtoul skips the space, and a missing number gives 0
            // further lines. For example, "ok 3" reads three more lines.
            const unsigned long lines = std::strtoul(answer->c_str() + 2, &end, 10);
            for (unsigned long line = 0; line < lines; ++line) {
                const auto more = client.ReadLine(timeout, error);
                if (!more) {
                    std::fprintf(stderr, "zerith-client: %s: %s\n", argv[i], error.c_str());
                    return kExitTimedOut;
                }
                std::printf("%s\n", more->c_str());
            }
        }
        // Flushing after each command shows its output while a later command is still waiting.
        std::fflush(stdout);
    }
    return kExitDone;
}

// The command's name at argv[i], past "auth" and its options when they come first.
std::string CommandNameAt(int argc, char** argv, int i)
{
    // Steps over option pairs as ParseAuth does. "auth --user 5 ping --help" gives "ping", while
    // "auth --help" gives "auth".
    if (std::strcmp(argv[i], "auth") != 0)
        return argv[i];
    int k = i + 1;
    while (k < argc && std::strncmp(argv[k], "--", 2) == 0 && !AsksForHelp(argv[k]))
        k += 2;
    return k < argc && !AsksForHelp(argv[k]) ? argv[k] : "auth";
}

// argc and argv hold only what follows "help". "help --help" shows the page of help itself.
int Help(int argc, char** argv)
{
    if (argc == 0) {
        CommandHelp::PrintOverview(stdout);
        return kExitDone;
    }
    const CommandHelp::Page* page = CommandHelp::Find(AsksForHelp(argv[0]) ? "help" : argv[0]);
    if (argc > 1 || page == nullptr) {
        CommandHelp::UsageError("help", argc > 1 ? "takes one command name" : std::string("no command '") + argv[0] + "'");
        return kExitUsage;
    }
    CommandHelp::PrintPage(stdout, *page);
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv)
{
    GlobalOptions global;
    // argv[0] is the program's name, so options start at 1.
    int i = 1;
    if (!ParseGlobal(argc, argv, i, global))
        return kExitUsage;
    // A bare --help after the global options shows the overview rather than a page.
    if (i < argc && AsksForHelp(argv[i])) {
        CommandHelp::PrintOverview(stdout);
        return kExitDone;
    }
    if (i < argc && std::strcmp(argv[i], "help") == 0)
        return Help(argc - i - 1, argv + i + 1);
    // "CMD --help" shows the command's page wherever --help stands among its arguments.
    for (int j = i; j < argc; ++j) {
        if (!AsksForHelp(argv[j]))
            continue;
        if (const CommandHelp::Page* page = CommandHelp::Find(CommandNameAt(argc, argv, i)))
            CommandHelp::PrintPage(stdout, *page);
        else
            CommandHelp::PrintOverview(stdout);
        return kExitDone;
    }
    // sim is checked before auth is parsed, so "auth sim" reaches the refusal at the end instead.
    if (i < argc && std::strcmp(argv[i], "sim") == 0)
        return Simulation(argc - i - 1, argv + i + 1);
    AuthRequest auth;
    if (!ParseAuth(argc, argv, i, auth))
        return kExitUsage;
    // auth alone is allowed: it logs in and prints the frames that follow.
    if (i >= argc && !auth.wanted) {
        CommandHelp::UsageError("", "no command given");
        return kExitUsage;
    }
    const std::string command = i < argc ? argv[i] : "";
    // The machine commands get a login only when auth was asked for, with the same 20-fold wait
    // used by the link commands.
    if (MachineCommands::Handles(command)) {
        std::optional<MachineCommands::Login> login;
        if (auth.wanted)
            login = MachineCommands::Login{auth.user, auth.blob, std::chrono::milliseconds(global.waitMs) * 20};
        return MachineCommands::Run(command, global.port, argc - i - 1, argv + i + 1, login, global.progress);
    }
    if (command.empty() || command == "ping" || command == "control" || command == "raw")
        return RunLinkCommand(command, command.empty() ? 0 : argc - i - 1, argv + i + 1, global, auth);
    CommandHelp::UsageError("", command == "sim" || command == "help"
                                    ? "'" + command + "' does not take auth"
                                    : "unknown command '" + command + "'");
    return kExitUsage;
}
