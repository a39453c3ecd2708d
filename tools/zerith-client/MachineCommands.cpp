#include "MachineCommands.h"

#include "Announcement.h"
#include "ClientConnection.h"
#include "ClientLogin.h"
#include "ClientSession.h"
#include "ConsoleControl.h"
#include "FirmwareImage.h"
#include "FirmwareReport.h"
#include "JobReport.h"
#include "MachineMessages.h"
#include "PlainBodyChannel.h"
#include "SessionBodyChannel.h"
#include "SvgDocument.h"
#include "SvgPathConverter.h"
#include "WandraMessages.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>

namespace {

using clientframing::Bytes;
using Clock = std::chrono::steady_clock;

enum Status { kDone = 0, kFailed = 1, kTimedOut = 2, kUsage = 64 };

struct Options {
    int device = -1;
    std::string path, svg, image;
    double scale = 1.0;
    double timeoutSeconds = -1;
    double awaitSeconds = -1;  // wait for the serial cutter's announcement first
    bool secureAgain = true;
    bool secondGeneration = false;  // firmware: the second-generation cutter's image and reports
    bool dryRun = false;  // cut: print the jobs' path text, connect to nothing
    bool control = false; // cut: take pause/resume/stop lines from standard input while it runs
    std::vector<std::string> positional;  // put and get: the two file names
};

struct Subcommand {
    const char* name;
    const char* usage;
    bool needsDevice;
    double defaultTimeout;
    // Options this subcommand cannot run without, checked before anything is connected.
    std::function<bool(const Options&)> complete;
    std::function<int(BodyChannel&, const Options&)> run;
    // Arguments without an option name that the subcommand takes, exactly.
    size_t positionals = 0;
    // The type of machine --await waits for.
    uint8_t machineType = Announcement::kSerialCutterType;
};

bool ParseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

bool ReadFile(const std::string& path, size_t limit, std::string& out, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    out.clear();
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        if (out.size() + static_cast<size_t>(file.gcount()) > limit) {
            error = path + " is larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        out.append(buffer, static_cast<size_t>(file.gcount()));
    }
    return true;
}

// Reads the bridge's bodies until handle says stop or the time runs out; control bodies are
// printed as announcements or hex, data of other devices as hex.
int Await(BodyChannel& channel, int device, double seconds, const std::function<bool(const Bytes&)>& handle)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return kTimedOut;
        auto body = channel.ReadBody(left);
        if (!body) {
            if (channel.PeerClosed()) {
                std::printf("(connection closed by the bridge)\n");
                return kFailed;
            }
            return kTimedOut;
        }
        if (body->empty())
            continue;
        if ((*body)[0] == 0xFF) {
            if (auto announcement = Announcement::Parse(body->data(), body->size(), channel.Padded()))
                std::printf("%s\n", announcement->Describe().c_str());
            else
                std::printf("control: %s\n", clientframing::Hex(*body).c_str());
        } else if ((*body)[0] != device) {
            std::printf("device %d data: %s\n", (*body)[0], clientframing::Hex(Bytes(body->begin() + 1, body->end())).c_str());
        }
        if (handle(*body))
            return kDone;
    }
}

bool ForDevice(const Bytes& body, int device) { return !body.empty() && body[0] != 0xFF && body[0] == device; }

bool Send(BodyChannel& channel, int device, const Bytes& payload)
{
    Bytes body;
    body.reserve(payload.size() + 1);
    body.push_back(static_cast<uint8_t>(device));
    body.insert(body.end(), payload.begin(), payload.end());
    // The console thread sends pause, resume and stop while the main thread may send the next job:
    // one frame at a time, whole.
    static std::mutex sendMutex;
    std::lock_guard<std::mutex> lock(sendMutex);
    if (channel.SendBody(body))
        return true;
    std::fprintf(stderr, "zerith-client: send failed\n");
    return false;
}

// Prints the device's job reports until one satisfies done; its result is the exit status.
int AwaitJob(BodyChannel& channel, int device, double seconds, const std::function<bool(const JobReport&)>& done,
             bool& succeeded)
{
    succeeded = false;
    return Await(channel, device, seconds, [&](const Bytes& body) {
        if (!ForDevice(body, device))
            return false;
        const JobReport report = JobReport::Parse(body.data() + 1, body.size() - 1, channel.Padded());
        if (report.kind == JobReport::Kind::Other)
            std::printf("device %d: %s\n", device, clientframing::Hex(Bytes(body.begin() + 1, body.end())).c_str());
        else
            std::printf("device %d: %s\n", device, report.Describe().c_str());
        if (report.kind == JobReport::Kind::JobEnd)
            succeeded = report.jobSucceeded;
        return done(report);
    });
}

bool LoadPaths(const Options& options, SvgPathConverter& converter)
{
    std::string error;
    if (!options.path.empty()) {
        if (!converter.Convert(options.path, error)) {
            std::fprintf(stderr, "zerith-client: bad path text: %s\n", error.c_str());
            return false;
        }
        return true;
    }
    std::string text;
    if (!ReadFile(options.svg, SvgDocument::kMaxFileSize, text, error)) {
        std::fprintf(stderr, "zerith-client: %s\n", error.c_str());
        return false;
    }
    SvgDocument document;
    if (!document.Parse(text, error)) {
        std::fprintf(stderr, "zerith-client: %s: %s\n", options.svg.c_str(), error.c_str());
        return false;
    }
    for (const std::string& skipped : document.Skipped())
        std::fprintf(stderr, "zerith-client: note: %s left out\n", skipped.c_str());
    if (document.IgnoredTransforms() > 0)
        std::fprintf(stderr, "zerith-client: note: transforms of %zu outline(s) ignored; coordinates are used as written\n",
                     document.IgnoredTransforms());
    for (size_t i = 0; i < document.PathData().size(); ++i) {
        if (!converter.Convert(document.PathData()[i], error)) {
            std::fprintf(stderr, "zerith-client: %s: outline %zu: %s\n", options.svg.c_str(), i + 1, error.c_str());
            return false;
        }
    }
    return true;
}

int Cut(BodyChannel* channel, const Options& options)
{
    SvgPathConverter converter(options.scale);
    if (!LoadPaths(options, converter))
        return kFailed;
    if (converter.Subpaths().empty()) {
        std::fprintf(stderr, "zerith-client: nothing to cut\n");
        return kFailed;
    }
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    converter.Bounds(minX, minY, maxX, maxY);
    std::printf("%zu job(s), bounds (%g, %g) to (%g, %g) machine units\n", converter.Subpaths().size(), minX, minY,
                maxX, maxY);
    if (minX < 0 || minY < 0)
        std::fprintf(stderr, "zerith-client: warning: negative coordinates; the cutter takes unsigned positions\n");
    const size_t jobs = converter.Subpaths().size();
    std::unique_ptr<ConsoleControl> console;
    if (options.control && !options.dryRun) {
        std::printf("type pause, resume or stop and Enter to control the job\n");
        console = std::make_unique<ConsoleControl>([channel, device = options.device](const std::string& line) {
            if (line == "pause")
                Send(*channel, device, MachineMessages::Pause());
            else if (line == "resume")
                Send(*channel, device, MachineMessages::Resume());
            else if (line == "stop")
                Send(*channel, device, MachineMessages::Stop());
            else
                std::fprintf(stderr, "zerith-client: pause, resume or stop\n");
        });
    }
    for (size_t i = 0; i < jobs; ++i) {
        const std::string text = SvgPathConverter::Format(converter.Subpaths()[i]);
        if (options.dryRun) {
            std::printf("%s\n", text.c_str());
            continue;
        }
        auto payload = MachineMessages::Draw(text);
        if (!payload) {
            std::fprintf(stderr, "zerith-client: job %zu is too long for one message\n", i + 1);
            return kFailed;
        }
        std::printf("job %zu/%zu: %zu segment(s)\n", i + 1, jobs, SvgPathConverter::SegmentCount(converter.Subpaths()[i]));
        if (!Send(*channel, options.device, *payload))
            return kFailed;
        bool succeeded = false;
        const int status = AwaitJob(*channel, options.device, options.timeoutSeconds,
                                    [](const JobReport& r) { return r.kind == JobReport::Kind::JobEnd; }, succeeded);
        if (status == kTimedOut)
            std::fprintf(stderr, "zerith-client: no job end within %g s\n", options.timeoutSeconds);
        if (status != kDone)
            return status;
        if (!succeeded)
            return kFailed;
    }
    return kDone;
}

// Waits for the pause acknowledgment that both a pause and a resume get. A driver without the
// job-control words forwards them to the machine as a raw packet; its answer (or "ER") ends the
// wait at once instead of the time-out.
int AwaitPauseAck(BodyChannel& channel, const Options& options, double seconds)
{
    bool acknowledged = false;
    bool succeeded = false;
    const int status = AwaitJob(channel, options.device, seconds,
                                [&](const JobReport& r) {
                                    acknowledged = r.kind == JobReport::Kind::PauseAck;
                                    return acknowledged || r.kind == JobReport::Kind::Error ||
                                           r.kind == JobReport::Kind::Other;
                                },
                                succeeded);
    if (status == kDone && !acknowledged) {
        std::fprintf(stderr, "zerith-client: the bridge did not take the word as job control for device %d\n",
                     options.device);
        return kFailed;
    }
    if (status == kTimedOut)
        std::fprintf(stderr, "zerith-client: no acknowledgment within %g s (no job running or paused?)\n", seconds);
    return status;
}

int Pause(BodyChannel& channel, const Options& options)
{
    if (!Send(channel, options.device, MachineMessages::Pause()))
        return kFailed;
    return AwaitPauseAck(channel, options, options.timeoutSeconds);
}

int Resume(BodyChannel& channel, const Options& options)
{
    if (!Send(channel, options.device, MachineMessages::Resume()))
        return kFailed;
    // Only a paused job is acknowledged; that comes at once, so it is not waited for as long as
    // the job itself.
    const int acknowledged = AwaitPauseAck(channel, options, std::min(options.timeoutSeconds, 60.0));
    if (acknowledged != kDone)
        return acknowledged;
    // The resumed job reports to whoever is connected, so its end is awaited here.
    bool succeeded = false;
    const int status = AwaitJob(channel, options.device, options.timeoutSeconds,
                                [](const JobReport& r) { return r.kind == JobReport::Kind::JobEnd; }, succeeded);
    return status == kDone && !succeeded ? kFailed : status;
}

int Stop(BodyChannel& channel, const Options& options)
{
    if (!Send(channel, options.device, MachineMessages::Stop()))
        return kFailed;
    // The bridge stops the job (its failure reports come first), then answers the stop packet.
    bool succeeded = false;
    bool refused = false;
    const int status = AwaitJob(channel, options.device, options.timeoutSeconds,
                                [&](const JobReport& r) {
                                    refused = r.kind == JobReport::Kind::Error;
                                    return r.kind == JobReport::Kind::Ok || refused;
                                },
                                succeeded);
    return status == kDone && refused ? kFailed : status;
}

void DrawProgress(int percent)
{
    const int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\r[%s%s] %3d %%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(width - filled), '.').c_str(), percent);
    std::fflush(stderr);
}

int Firmware(BodyChannel& channel, const Options& options)
{
    std::string text, error;
    if (!ReadFile(options.image, FirmwareImage::kMaxSize, text, error)) {
        std::fprintf(stderr, "zerith-client: %s\n", error.c_str());
        return kFailed;
    }
    const Bytes image(text.begin(), text.end());
    size_t parts = 0;
    const bool fits = options.secondGeneration ? FirmwareImage::CheckPieces(image, parts, error)
                                               : FirmwareImage::Check(image, parts, error);
    if (!fits) {
        std::fprintf(stderr, "zerith-client: %s: %s\n", options.image.c_str(), error.c_str());
        return kFailed;
    }
    auto payload = MachineMessages::FirmwareImage(image);
    if (!payload)
        return kFailed;
    std::printf("sending %zu byte(s) in %zu %s(s)\n", image.size(), parts, options.secondGeneration ? "piece" : "record");
    if (!Send(channel, options.device, MachineMessages::FirmwareLock()) || !Send(channel, options.device, *payload))
        return kFailed;
    DrawProgress(0);
    FirmwareReport last;
    int percent = 0;
    // The time-out applies to the silence between two reports: each record is acknowledged.
    int status = kDone;
    while (!last.Final()) {
        status = Await(channel, options.device, options.timeoutSeconds, [&](const Bytes& body) {
            if (!ForDevice(body, options.device))
                return false;
            last = options.secondGeneration
                       ? FirmwareReport::ParseSecondGeneration(body.data() + 1, body.size() - 1, channel.Padded())
                       : FirmwareReport::Parse(body.data() + 1, body.size() - 1, channel.Padded());
            if (last.kind == FirmwareReport::Kind::Progress) {
                // The second-generation cutter reports the points gained since its last report.
                percent = options.secondGeneration ? std::min(100, percent + last.percent) : last.percent;
                DrawProgress(percent);
            }
            else if (last.kind == FirmwareReport::Kind::Other)
                std::fprintf(stderr, "\ndevice %d: %s\n", options.device,
                             clientframing::Hex(Bytes(body.begin() + 1, body.end())).c_str());
            return true;
        });
        if (status != kDone)
            break;
        if (last.Succeeded())
            DrawProgress(100);
    }
    std::fprintf(stderr, "\n");
    if (status == kTimedOut) {
        // The upgrade may still be running: unlocking now would let the bridge query the boot
        // loader for a version in the middle of it, so the machine stays locked.
        std::fprintf(stderr, "zerith-client: no report within %g s; the machine stays locked for the upgrade\n",
                     options.timeoutSeconds);
        return status;
    }
    if (status != kDone)
        return status;
    std::printf("%s\n", last.Describe().c_str());
    // The upgrade has ended either way: the lock is released so that the machine is usable again.
    Send(channel, options.device, MachineMessages::FirmwareUnlock(options.secureAgain));
    return last.Succeeded() ? kDone : kFailed;
}

// Reads the designer's answers until `final` says one ends the command; progress is drawn. The
// time-out applies to the silence between two answers.
int AwaitDesigner(BodyChannel& channel, const Options& options, bool showProgress,
                  const std::function<bool(const WandraMessages::Answer&)>& final, WandraMessages::Answer& last)
{
    bool done = false;
    while (!done) {
        const int status = Await(channel, options.device, options.timeoutSeconds, [&](const Bytes& body) {
            if (!ForDevice(body, options.device))
                return false;
            last = WandraMessages::Read(body.data() + 1, body.size() - 1, channel.Padded());
            if (last.kind == WandraMessages::Answer::Kind::Progress) {
                if (showProgress)
                    DrawProgress(last.total == 0 ? 100 : static_cast<int>(uint64_t{last.position} * 100 / last.total));
                return true;
            }
            if (showProgress)
                std::fprintf(stderr, "\n");
            done = final(last);
            std::printf("device %d: %s\n", options.device, last.Describe().c_str());
            return true;
        });
        if (status == kTimedOut)
            std::fprintf(stderr, "zerith-client: no answer within %g s\n", options.timeoutSeconds);
        if (status != kDone)
            return status;
    }
    return kDone;
}

bool EndsTransfer(const WandraMessages::Answer& answer)
{
    using Kind = WandraMessages::Answer::Kind;
    return answer.kind == Kind::Done || answer.kind == Kind::Failed || answer.kind == Kind::NoAnswer;
}

// put and get: the bridge opens the local file itself, so it is named by its absolute path.
std::optional<Bytes> TransferMessage(const Options& options, bool put)
{
    const std::string& remote = put ? options.positional[1] : options.positional[0];
    std::error_code error;
    const std::string local = std::filesystem::absolute(put ? options.positional[0] : options.positional[1], error).string();
    return put ? WandraMessages::Put(remote, local) : WandraMessages::Get(remote, local);
}

// Checked before anything is connected.
bool TransferReady(const Options& options, bool put)
{
    if (!TransferMessage(options, put)) {
        std::fprintf(stderr, "zerith-client: the device's file name takes 1 to %zu characters without line breaks or "
                             "double quotes, the local path no line break\n", WandraMessages::kMaxRemoteName);
        return false;
    }
    if (put && !std::ifstream(options.positional[0], std::ios::binary)) {
        std::fprintf(stderr, "zerith-client: cannot read %s\n", options.positional[0].c_str());
        return false;
    }
    return true;
}

int Transfer(BodyChannel& channel, const Options& options, bool put)
{
    if (!Send(channel, options.device, *TransferMessage(options, put)))
        return kFailed;
    DrawProgress(0);
    WandraMessages::Answer last;
    const int status = AwaitDesigner(channel, options, true, EndsTransfer, last);
    if (status != kDone)
        return status;
    return last.kind == WandraMessages::Answer::Kind::Done ? kDone : kFailed;
}

int Put(BodyChannel& channel, const Options& options) { return Transfer(channel, options, true); }
int Get(BodyChannel& channel, const Options& options) { return Transfer(channel, options, false); }

// Sends a word of the designer and waits for the answer that ends it; Done is success.
int DesignerWord(BodyChannel& channel, const Options& options, const std::string& word,
                 const std::function<bool(const WandraMessages::Answer&)>& final)
{
    if (!Send(channel, options.device, WandraMessages::Word(word)))
        return kFailed;
    WandraMessages::Answer last;
    const int status = AwaitDesigner(channel, options, false, final, last);
    if (status != kDone)
        return status;
    using Kind = WandraMessages::Answer::Kind;
    return last.kind == Kind::Done || last.kind == Kind::ParserClosed ? kDone : kFailed;
}

int ParserOpen(BodyChannel& channel, const Options& options)
{
    using Kind = WandraMessages::Answer::Kind;
    return DesignerWord(channel, options, "OpenParser", [](const WandraMessages::Answer& a) {
        return a.kind == Kind::Done || a.kind == Kind::Busy || a.kind == Kind::NoAnswer || a.kind == Kind::Failed;
    });
}

int ParserClose(BodyChannel& channel, const Options& options)
{
    using Kind = WandraMessages::Answer::Kind;
    return DesignerWord(channel, options, "CloseParser",
                        [](const WandraMessages::Answer& a) { return a.kind == Kind::ParserClosed || a.kind == Kind::Failed; });
}

int Secure(BodyChannel& channel, const Options& options)
{
    return DesignerWord(channel, options, "secure", EndsTransfer);
}

int Unsecure(BodyChannel& channel, const Options& options)
{
    return DesignerWord(channel, options, "unsecure", EndsTransfer);
}

int Watch(BodyChannel& channel, const Options& options)
{
    if (!channel.SendBody(clientframing::ControlBody("getPendingDevices")))
        return kFailed;
    // Await prints every body: none belongs to device -1.
    const int status = Await(channel, -1, options.timeoutSeconds, [](const Bytes&) { return false; });
    return status == kTimedOut ? kDone : status;
}

const Subcommand kSubcommands[] = {
    {"cut", "cut --device N (--path \"M 0 0 L ...\" | --svg FILE) [--scale F] [--control] [--timeout S] [--await S] [--dry-run]",
     true, 3600, [](const Options& o) { return o.path.empty() != o.svg.empty(); },
     [](BodyChannel& channel, const Options& options) { return Cut(&channel, options); }},
    {"pause", "pause --device N [--timeout S] [--await S]", true, 60, nullptr, Pause},
    {"resume", "resume --device N [--timeout S] [--await S]", true, 3600, nullptr, Resume},
    {"stop", "stop --device N [--timeout S] [--await S]", true, 60, nullptr, Stop},
    {"firmware", "firmware --device N --image FILE [--second-generation] [--no-secure] [--timeout S] [--await S]", true, 120, [](const Options& o) { return !o.image.empty(); }, Firmware},
    {"watch", "watch [--timeout S]", false, 10, nullptr, Watch},
    {"put", "put --device N LOCAL REMOTE [--timeout S] [--await S]   (handheld designer)", true, 120, [](const Options& o) { return TransferReady(o, true); }, Put, 2, Announcement::kHandheldDesignerType},
    {"get", "get --device N REMOTE LOCAL [--timeout S] [--await S]   (handheld designer)", true, 120, [](const Options& o) { return TransferReady(o, false); }, Get, 2, Announcement::kHandheldDesignerType},
    {"parser-open", "parser-open --device N [--timeout S] [--await S]", true, 30, nullptr, ParserOpen, 0, Announcement::kHandheldDesignerType},
    {"parser-close", "parser-close --device N [--timeout S] [--await S]", true, 30, nullptr, ParserClose, 0, Announcement::kHandheldDesignerType},
    {"secure", "secure --device N [--timeout S] [--await S]", true, 120, nullptr, Secure, 0, Announcement::kHandheldDesignerType},
    {"unsecure", "unsecure --device N [--timeout S] [--await S]", true, 30, nullptr, Unsecure, 0, Announcement::kHandheldDesignerType},
};

const Subcommand* Find(const std::string& name)
{
    for (const Subcommand& subcommand : kSubcommands)
        if (name == subcommand.name)
            return &subcommand;
    return nullptr;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 0; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-secure") {
            options.secureAgain = false;
            continue;
        }
        if (option == "--second-generation") {
            options.secondGeneration = true;
            continue;
        }
        if (option == "--dry-run" || option == "--control") {
            (option == "--dry-run" ? options.dryRun : options.control) = true;
            continue;
        }
        if (option.compare(0, 2, "--") != 0) {
            options.positional.push_back(option);
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        double number = 0;
        if (option == "--path")
            options.path = value;
        else if (option == "--svg")
            options.svg = value;
        else if (option == "--image")
            options.image = value;
        else if (option == "--device") {
            if (!ParseNumber(value, number) || number < 0 || number > 254 || number != std::floor(number))
                return false;
            options.device = static_cast<int>(number);
        } else if (option == "--scale") {
            if (!ParseNumber(value, number) || number <= 0 || number > 1e6)
                return false;
            options.scale = number;
        } else if (option == "--timeout" || option == "--await") {
            if (!ParseNumber(value, number) || number <= 0 || number > 86400)
                return false;
            (option == "--timeout" ? options.timeoutSeconds : options.awaitSeconds) = number;
        } else
            return false;
    }
    return true;
}

// Asks for the held-back announcements and waits until the serial cutter at the index is announced.
int AwaitAnnouncement(BodyChannel& channel, const Subcommand& subcommand, const Options& options)
{
    if (!channel.SendBody(clientframing::ControlBody("getPendingDevices")))
        return kFailed;
    const int status = Await(channel, options.device, options.awaitSeconds, [&](const Bytes& body) {
        auto announcement = Announcement::Parse(body.data(), body.size(), channel.Padded());
        return announcement && announcement->IsAddedAt(options.device, subcommand.machineType);
    });
    if (status == kTimedOut)
        std::fprintf(stderr, "zerith-client: no %s announced at index %d within %g s\n",
                     subcommand.machineType == Announcement::kSerialCutterType ? "serial cutter" : "handheld designer",
                     options.device, options.awaitSeconds);
    return status;
}

int RunOver(const Subcommand& subcommand, BodyChannel& channel, const Options& options)
{
    if (options.awaitSeconds > 0 && subcommand.needsDevice) {
        const int status = AwaitAnnouncement(channel, subcommand, options);
        if (status != kDone)
            return status;
    }
    const int status = subcommand.run(channel, options);
    std::fflush(stdout);
    return status;
}

}  // namespace

bool MachineCommands::Handles(const std::string& name) { return Find(name) != nullptr; }

void MachineCommands::PrintUsage(std::FILE* out)
{
    for (const Subcommand& subcommand : kSubcommands)
        std::fprintf(out, "       zerith-client [--port N] [auth [--user N] ...] %s\n", subcommand.usage);
}

int MachineCommands::Run(const std::string& name, int port, int argc, char** argv, const std::optional<Login>& login)
{
    const Subcommand* subcommand = Find(name);
    Options options;
    if (subcommand == nullptr || !ParseOptions(argc, argv, options) || (subcommand->needsDevice && options.device < 0) ||
        options.positional.size() != subcommand->positionals ||
        (subcommand->complete && !subcommand->complete(options))) {
        std::fprintf(stderr, "usage: zerith-client [--port N] %s\n", subcommand ? subcommand->usage : "...");
        return kUsage;
    }
    if (options.timeoutSeconds < 0)
        options.timeoutSeconds = subcommand->defaultTimeout;
    if (options.dryRun)
        return name == "cut" ? Cut(nullptr, options) : kUsage;
    ClientConnection connection;
    std::string error;
    if (!connection.Connect("127.0.0.1", port, error)) {
        std::fprintf(stderr, "zerith-client: cannot connect to 127.0.0.1:%d: %s\n", port, error.c_str());
        return kFailed;
    }
    if (!login) {
        PlainBodyChannel channel(connection);
        return RunOver(*subcommand, channel, options);
    }
    ClientSession session(login->keyBlob);
    std::vector<Bytes> before;
    const LoginOutcome outcome = LogIn(connection, session, login->user, login->timeout, &before);
    for (const Bytes& frame : before)
        std::printf("before authentication: %s\n", clientframing::Hex(frame).c_str());
    std::printf("auth: %s\n", LoginOutcomeName(outcome));
    if (outcome != LoginOutcome::Authenticated) {
        std::fprintf(stderr, "zerith-client: authentication failed (%s)\n", LoginOutcomeName(outcome));
        return kFailed;
    }
    SessionBodyChannel channel(connection, session);
    return RunOver(*subcommand, channel, options);
}
