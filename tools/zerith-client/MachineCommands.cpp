/*
 * Carries out the machine commands. Each row of kSubcommands pairs a name with a default time-out,
 * an option check, a run function, a positional count and the machine type --await waits for. Run
 * looks up the row and checks the options before connecting; a dry cut stops there. Otherwise it
 * connects to the bridge, logs in when asked, and hands a plain or session body channel to
 * RunOver, which may first await the machine's announcement. Run functions send device bodies
 * through Send and read answers through Await until a handler accepts one, returning an
 * ExitStatus.
 */
#include "MachineCommands.h"

#include "Announcement.h"
#include "ClientConnection.h"
#include "ClientLogin.h"
#include "ClientSession.h"
#include "CommandHelp.h"
#include "ConsoleControl.h"
#include "ExitStatus.h"
#include "FirmwareImage.h"
#include "FirmwareReport.h"
#include "HexText.h"
#include "JobReport.h"
#include "MachineMessages.h"
#include "MachineTable.h"
#include "PlainBodyChannel.h"
#include "ProgressLine.h"
#include "SessionBodyChannel.h"
#include "SvgDocument.h"
#include "SvgPathConverter.h"
#include "WandraMessages.h"

#include <arpa/inet.h>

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

constexpr int kDone = kExitDone;
constexpr int kFailed = kExitFailed;
constexpr int kTimedOut = kExitTimedOut;
constexpr int kLinkLost = kExitLinkLost;
constexpr int kUsage = kExitUsage;
// The type byte of the network connect word: only the print-and-cut machine is reached over Wi-Fi.
constexpr uint8_t kNetworkMachineType = Announcement::kPrintAndCutType;
// What the bridge's removal notice carries for a network connection that failed: the negated
// failure code's low byte (refused or machine busy, timed out).
constexpr uint8_t kConnectRefused = 0xFE;
constexpr uint8_t kConnectTimedOut = 0xFD;

// Filled by ParseOptions. A negative device, timeoutSeconds or awaitSeconds means the option was
// not given: Run replaces a negative time-out with the row's default, and only a positive
// awaitSeconds makes RunOver wait.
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
    bool printAndCut = false;  // cut: the print-and-cut machine's draw message (also learnt from --await)
    bool progress = false;  // draw progress lines on standard error
    std::vector<std::string> positional;  // put, get: the two file names; send: the bytes; wifi-connect: the address
};

// The machine type --await waits for; commands that address no announced machine take no --await.
constexpr int kNoAwait = -1;
// --await of a cut: a serial cutter or a print-and-cut machine, whichever is announced there.
constexpr int kAnyCutter = -2;

// A row of kSubcommands. complete may be null, and then Problem checks nothing more. Rows that
// leave out the last two fields take no arguments and await a serial cutter, as pause, resume,
// stop and firmware do.
struct Subcommand {
    const char* name;
    bool needsDevice;
    double defaultTimeout;
    // What is missing or wrong in options the subcommand cannot run with (empty when they do),
    // checked before anything is connected.
    std::function<std::string(const Options&)> complete;
    std::function<int(BodyChannel&, const Options&)> run;
    // Arguments without an option name that the subcommand takes, exactly.
    size_t positionals = 0;
    // The type of machine --await waits for, or kNoAwait.
    int machineType = Announcement::kSerialCutterType;
};

// The whole text must be a finite number: "12x", an empty string, "inf" and "nan" are all refused.
bool ParseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// Each chunk is checked against the limit before it is appended, so a file of exactly limit bytes
// passes and one byte more fails. The final short read, where read returns false but gcount is
// positive, is still taken.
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

// Reads the bridge's bodies until handle says stop or the time runs out, printing nothing.
int AwaitQuietly(BodyChannel& channel, double seconds, const std::function<bool(const Bytes&)>& handle)
{
    // The deadline is fixed once for the whole wait, so bodies the handler rejects do not extend
    // it. Example: 2.5 s becomes 2500 ms, and each ReadBody gets only what is left of it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return kTimedOut;
        auto body = channel.ReadBody(left);
        if (!body) {
            // A failed read is a lost link when the bridge closed the connection; otherwise the
            // time ran out.
            if (channel.PeerClosed()) {
                std::fprintf(stderr, "zerith-client: the bridge closed the connection\n");
                return kLinkLost;
            }
            return kTimedOut;
        }
        // Empty bodies never reach handle, so handlers may read body[0] without checking.
        if (!body->empty() && handle(*body))
            return kDone;
    }
}

// As AwaitQuietly; control bodies are printed as announcements or hex, data of other devices as hex.
int Await(BodyChannel& channel, int device, double seconds, const std::function<bool(const Bytes&)>& handle)
{
    return AwaitQuietly(channel, seconds, [&](const Bytes& body) {
        // A first byte of 0xFF marks a control body; any other first byte is a device index. With
        // device -1 no index matches, so every device's data is printed.
        if (body[0] == 0xFF) {
            if (auto announcement = Announcement::Parse(body.data(), body.size(), channel.Padded()))
                std::printf("%s\n", announcement->Describe().c_str());
            else
                std::printf("control: %s\n", clientframing::Hex(body).c_str());
        } else if (body[0] != device) {
            std::printf("device %d data: %s\n", body[0], clientframing::Hex(Bytes(body.begin() + 1, body.end())).c_str());
        }
        return handle(body);
    });
}

// Control bodies never count as device data, even for a device index of 255.
bool ForDevice(const Bytes& body, int device) { return !body.empty() && body[0] != 0xFF && body[0] == device; }

// Prefixes the payload with the device index, the layout every device body has, and reports a
// failed send on stderr so that callers only return kLinkLost.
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
    std::fprintf(stderr, "zerith-client: the link to the bridge failed while sending\n");
    return false;
}

// Prints the device's job reports until one satisfies done; its result is the exit status.
int AwaitJob(BodyChannel& channel, int device, double seconds, const std::function<bool(const JobReport&)>& done,
             bool& succeeded)
{
    // succeeded is set only by a job-end report, so it stays false when done ends the wait on any
    // other kind.
    succeeded = false;
    return Await(channel, device, seconds, [&](const Bytes& body) {
        if (!ForDevice(body, device))
            return false;
        // ForDevice has ensured the body is not empty, so skipping the index byte cannot
        // underflow.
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

// Exactly one of --path and --svg is set, as CutProblem has checked. Every outline is converted
// into the same converter, so its subpaths accumulate; the first outline that fails stops the
// load, numbered from 1 in the message.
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

// channel is null only for a dry run, which returns before any use of it. Each subpath is sent as
// its own job, and the next one goes out only after the previous job ended successfully.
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
    // Only a warning: the jobs are still sent.
    if (minX < 0 || minY < 0)
        std::fprintf(stderr, "zerith-client: warning: negative coordinates; the cutter takes unsigned positions\n");
    const size_t jobs = converter.Subpaths().size();
    std::unique_ptr<ConsoleControl> console;
    // The console thread sends pause, resume and stop while this thread waits for job ends; only
    // this thread reads from the channel. The ConsoleControl is destroyed, and its thread joined,
    // when Cut returns, before the channel it captured goes away.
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
    ProgressLine progress(options.progress && !options.dryRun);
    for (size_t i = 0; i < jobs; ++i) {
        const std::string text = SvgPathConverter::Format(converter.Subpaths()[i]);
        if (options.dryRun) {
            std::printf("%s\n", text.c_str());
            continue;
        }
        // The job's lines go to standard output, which may share the terminal with the bar.
        progress.Clear();
        // An empty result means the job's text does not fit one message; the earlier jobs have
        // already been cut.
        auto payload = options.printAndCut ? MachineMessages::PrintAndCutDraw(text) : MachineMessages::Draw(text);
        if (!payload) {
            std::fprintf(stderr, "zerith-client: job %zu is too long for one message\n", i + 1);
            return kFailed;
        }
        std::printf("job %zu/%zu: %zu segment(s)\n", i + 1, jobs, SvgPathConverter::SegmentCount(converter.Subpaths()[i]));
        if (!Send(*channel, options.device, *payload))
            return kLinkLost;
        bool succeeded = false;
        // The time-out applies to each job separately, not to the whole cut.
        const int status = AwaitJob(*channel, options.device, options.timeoutSeconds,
                                    [](const JobReport& r) { return r.kind == JobReport::Kind::JobEnd; }, succeeded);
        if (status == kTimedOut)
            std::fprintf(stderr, "zerith-client: no job end within %g s\n", options.timeoutSeconds);
        if (status != kDone)
            return status;
        // A job end with a failed status, as after a stop, leaves the remaining jobs unsent.
        if (!succeeded)
            return kFailed;
        std::fflush(stdout);
        // Example: after the second of 3 jobs the bar shows 2 * 100 / 3 = 66 %.
        progress.Show(static_cast<int>((i + 1) * 100 / jobs), std::to_string(i + 1) + "/" + std::to_string(jobs) + " jobs");
    }
    progress.Finish();
    return kDone;
}

// Waits for the pause acknowledgment that both a pause and a resume get. A driver without the
// job-control words forwards them to the machine as a raw packet; its answer (or "ER") ends the
// wait at once instead of the time-out.
int AwaitPauseAck(BodyChannel& channel, const Options& options, double seconds)
{
    bool acknowledged = false;
    bool succeeded = false;
    // The wait ends on PauseAck, ER or any report of Kind::Other. Job ends and cutter results
    // alone do not end it. acknowledged records whether the report that ended the wait was the
    // acknowledgment.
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
        return kLinkLost;
    return AwaitPauseAck(channel, options, options.timeoutSeconds);
}

int Resume(BodyChannel& channel, const Options& options)
{
    if (!Send(channel, options.device, MachineMessages::Resume()))
        return kLinkLost;
    // Only a paused job is acknowledged; that comes at once, so it is not waited for as long as
    // the job itself.
    const int acknowledged = AwaitPauseAck(channel, options, std::min(options.timeoutSeconds, 60.0));
    if (acknowledged != kDone)
        return acknowledged;
    // The resumed job reports to whoever is connected, so its end is awaited here.
    bool succeeded = false;
    const int status = AwaitJob(channel, options.device, options.timeoutSeconds,
                                [](const JobReport& r) { return r.kind == JobReport::Kind::JobEnd; }, succeeded);
    // A job end with a failed status gives kFailed; a time-out or a lost link passes through
    // unchanged.
    return status == kDone && !succeeded ? kFailed : status;
}

int Stop(BodyChannel& channel, const Options& options)
{
    if (!Send(channel, options.device, MachineMessages::Stop()))
        return kLinkLost;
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

int Firmware(BodyChannel& channel, const Options& options)
{
    std::string text, error;
    if (!ReadFile(options.image, FirmwareImage::kMaxSize, text, error)) {
        std::fprintf(stderr, "zerith-client: %s\n", error.c_str());
        return kFailed;
    }
    const Bytes image(text.begin(), text.end());
    size_t parts = 0;
    // parts counts records for the serial cutter and pieces for the second generation, and is used
    // only in the message below.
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
    // The lock goes out before the image; if the lock cannot be sent, the image is not sent
    // either.
    if (!Send(channel, options.device, MachineMessages::FirmwareLock()) || !Send(channel, options.device, *payload))
        return kLinkLost;
    ProgressLine progress(options.progress);
    progress.Show(0);
    FirmwareReport last;
    int percent = 0;
    // The time-out applies to the silence between two reports: each record is acknowledged.
    int status = kDone;
    // Each Await ends at the first body for the device, because the handler accepts every such
    // body. The loop then goes on until a final report, so progress and unrecognised reports only
    // restart the wait.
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
                progress.Show(percent);
            } else if (last.kind == FirmwareReport::Kind::Other) {
                progress.Finish();
                std::fprintf(stderr, "device %d: %s\n", options.device,
                             clientframing::Hex(Bytes(body.begin() + 1, body.end())).c_str());
            }
            return true;
        });
        if (status != kDone)
            break;
        // Succeeded holds only for a final report, so the bar is completed just before the loop
        // ends.
        if (last.Succeeded())
            progress.Show(100);
    }
    progress.Finish();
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
int AwaitDesigner(BodyChannel& channel, const Options& options, ProgressLine* progress,
                  const std::function<bool(const WandraMessages::Answer&)>& final, WandraMessages::Answer& last)
{
    // Each Await ends at the first answer for the device. Progress answers redraw the bar and
    // start another wait; any other answer closes the bar, is printed, and final decides whether
    // the command is over.
    bool done = false;
    while (!done) {
        const int status = Await(channel, options.device, options.timeoutSeconds, [&](const Bytes& body) {
            if (!ForDevice(body, options.device))
                return false;
            last = WandraMessages::Read(body.data() + 1, body.size() - 1, channel.Padded());
            if (last.kind == WandraMessages::Answer::Kind::Progress) {
                if (progress)
                    progress->Show(last.total == 0 ? 100 : static_cast<int>(uint64_t{last.position} * 100 / last.total),
                                   std::to_string(last.position) + "/" + std::to_string(last.total) + " bytes");
                return true;
            }
            if (progress)
                progress->Finish();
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

// The answers that end a transfer or a secure/unsecure word.
bool EndsTransfer(const WandraMessages::Answer& answer)
{
    using Kind = WandraMessages::Answer::Kind;
    return answer.kind == Kind::Done || answer.kind == Kind::Failed || answer.kind == Kind::NoAnswer;
}

// put and get: the bridge opens the local file itself, so it is named by its absolute path.
std::optional<Bytes> TransferMessage(const Options& options, bool put)
{
    // For put, the first argument is the local file and the second the device's name; for get, the
    // first is the device's name and the second the local file.
    const std::string& remote = put ? options.positional[1] : options.positional[0];
    std::error_code error;
    const std::string local = std::filesystem::absolute(put ? options.positional[0] : options.positional[1], error).string();
    return put ? WandraMessages::Put(remote, local) : WandraMessages::Get(remote, local);
}

// Checked before anything is connected.
std::string TransferProblem(const Options& options, bool put)
{
    if (!TransferMessage(options, put))
        return "the device's file name takes 1 to " + std::to_string(WandraMessages::kMaxRemoteName) +
               " characters without line breaks or double quotes, the local path no line break";
    // Only put checks its local file here, since only put reads one; get's file is written by the
    // bridge.
    if (put && !std::ifstream(options.positional[0], std::ios::binary))
        return "cannot read " + options.positional[0];
    return "";
}

int Transfer(BodyChannel& channel, const Options& options, bool put)
{
    // The message can be built, because Run calls a subcommand only after TransferProblem returned
    // nothing.
    if (!Send(channel, options.device, *TransferMessage(options, put)))
        return kLinkLost;
    ProgressLine progress(options.progress);
    progress.Show(0);
    WandraMessages::Answer last;
    const int status = AwaitDesigner(channel, options, &progress, EndsTransfer, last);
    if (status != kDone)
        return status;
    // Failed and NoAnswer end the wait like Done but give kFailed.
    return last.kind == WandraMessages::Answer::Kind::Done ? kDone : kFailed;
}

int Put(BodyChannel& channel, const Options& options) { return Transfer(channel, options, true); }
int Get(BodyChannel& channel, const Options& options) { return Transfer(channel, options, false); }

// Sends a word of the designer and waits for the answer that ends it; Done is success.
int DesignerWord(BodyChannel& channel, const Options& options, const std::string& word,
                 const std::function<bool(const WandraMessages::Answer&)>& final)
{
    if (!Send(channel, options.device, WandraMessages::Word(word)))
        return kLinkLost;
    WandraMessages::Answer last;
    const int status = AwaitDesigner(channel, options, nullptr, final, last);
    if (status != kDone)
        return status;
    using Kind = WandraMessages::Answer::Kind;
    // ParserClosed counts as success along with Done, which is how parser-close succeeds.
    return last.kind == Kind::Done || last.kind == Kind::ParserClosed ? kDone : kFailed;
}

int ParserOpen(BodyChannel& channel, const Options& options)
{
    using Kind = WandraMessages::Answer::Kind;
    // Busy ends the wait, but DesignerWord then returns kFailed because it is neither Done nor
    // ParserClosed.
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

// Asks for the held-back announcements, then prints whatever arrives until the time-out (10 s by
// default), which is the normal end and gives kDone.
int Watch(BodyChannel& channel, const Options& options)
{
    if (!channel.SendBody(clientframing::ControlBody("getPendingDevices")))
        return kLinkLost;
    // Await prints every body: none belongs to device -1.
    const int status = Await(channel, -1, options.timeoutSeconds, [](const Bytes&) { return false; });
    return status == kTimedOut ? kDone : status;
}

// The bridge's end-of-replay marker is exactly the two bytes FF 'P'.
bool IsPendingDone(const Bytes& body) { return body.size() == 2 && body[0] == 0xFF && body[1] == 'P'; }

int Devices(BodyChannel& channel, const Options& options)
{
    if (!channel.SendBody(clientframing::ControlBody("getPendingDevices")))
        return kLinkLost;
    MachineTable table;
    // The bridge answers "P" once it has replayed every held-back announcement.
    const int status = AwaitQuietly(channel, options.timeoutSeconds, [&](const Bytes& body) {
        if (auto announcement = Announcement::Parse(body.data(), body.size(), channel.Padded()))
            table.Take(*announcement);
        return IsPendingDone(body);
    });
    if (status == kTimedOut)
        std::fprintf(stderr, "zerith-client: the bridge did not end its announcements within %g s\n",
                     options.timeoutSeconds);
    if (status != kDone)
        return status;
    table.Print(stdout);
    return kDone;
}

// The bytes go to the device unchanged after the index byte. The parse result is not checked
// because BytesProblem has already accepted the same text. Running out of time (2 s by default) is
// the normal end.
int SendBytes(BodyChannel& channel, const Options& options)
{
    Bytes payload;
    ParseHexText(options.positional[0], payload);
    if (!Send(channel, options.device, payload))
        return kLinkLost;
    // What comes back is the machine's own business: everything is shown until the link goes quiet.
    const int status = Await(channel, -1, options.timeoutSeconds, [](const Bytes&) { return false; });
    return status == kTimedOut ? kDone : status;
}

std::string BytesProblem(const Options& options)
{
    Bytes payload;
    if (!ParseHexText(options.positional[0], payload))
        return "'" + options.positional[0] + "' is not hex bytes";
    // Text made only of separators, such as "" or " : ", parses to no bytes and is refused.
    return payload.empty() ? "no bytes to send" : "";
}

std::string AddressProblem(const Options& options)
{
    in_addr address{};
    // inet_pton returns 1 only for a dotted-decimal IPv4 address such as 192.168.1.20.
    return ::inet_pton(AF_INET, options.positional[0].c_str(), &address) == 1
               ? ""
               : "'" + options.positional[0] + "' is not an IPv4 address";
}

int WifiConnect(BodyChannel& channel, const Options& options)
{
    in_addr address{};
    ::inet_pton(AF_INET, options.positional[0].c_str(), &address);
    // The address travels big-endian, which is the order inet_pton leaves it in.
    const auto* octets = reinterpret_cast<const uint8_t*>(&address.s_addr);
    const Bytes arguments{kNetworkMachineType, octets[0], octets[1], octets[2], octets[3]};
    if (!channel.SendBody(clientframing::ControlBody("P", arguments)))
        return kLinkLost;
    std::optional<Announcement> outcome;
    const int status = Await(channel, -1, options.timeoutSeconds, [&](const Bytes& body) {
        auto announcement = Announcement::Parse(body.data(), body.size(), channel.Padded());
        if (!announcement)
            return false;
        // Any removal ends the wait, whatever its index, because for a failed connection the
        // removal's index byte carries the failure code; an addition ends it only for the network
        // machine type.
        const bool ends = announcement->kind == Announcement::Kind::Removed ||
                          (announcement->kind == Announcement::Kind::Added && announcement->type == kNetworkMachineType);
        if (ends)
            outcome = announcement;
        return ends;
    });
    if (status == kTimedOut)
        std::fprintf(stderr, "zerith-client: the machine at %s was not announced within %g s\n",
                     options.positional[0].c_str(), options.timeoutSeconds);
    if (status != kDone)
        return status;
    // outcome is set whenever the status is kDone, since only a matching announcement returns
    // true.
    if (outcome->kind == Announcement::Kind::Added) {
        std::printf("connected: device %u\n", outcome->deviceIndex);
        return kDone;
    }
    // Codes other than the two known ones are reported as a plain failure.
    const char* why = outcome->deviceIndex == kConnectRefused    ? "refused, or the machine is not idle"
                      : outcome->deviceIndex == kConnectTimedOut ? "timed out"
                                                                 : "failed";
    std::fprintf(stderr, "zerith-client: the connection to the machine at %s %s\n", options.positional[0].c_str(), why);
    return kFailed;
}

int WifiDisconnect(BodyChannel& channel, const Options& options)
{
    // The control body "p" carries the index of the machine to drop, and the wait ends at the
    // removal announcement with that same index.
    if (!channel.SendBody(clientframing::ControlBody("p", {static_cast<uint8_t>(options.device)})))
        return kLinkLost;
    const int status = Await(channel, options.device, options.timeoutSeconds, [&](const Bytes& body) {
        auto announcement = Announcement::Parse(body.data(), body.size(), channel.Padded());
        return announcement && announcement->kind == Announcement::Kind::Removed &&
               announcement->deviceIndex == options.device;
    });
    if (status == kTimedOut)
        std::fprintf(stderr, "zerith-client: no removal of device %d within %g s (not a network machine?)\n",
                     options.device, options.timeoutSeconds);
    return status;
}

std::string CutProblem(const Options& options)
{
    // Both options given, or neither, is refused.
    return options.path.empty() == options.svg.empty() ? "give either --path or --svg" : "";
}

std::string FirmwareProblem(const Options& options) { return options.image.empty() ? "--image is required" : ""; }

constexpr int kDesigner = Announcement::kHandheldDesignerType;

// Default time-outs are in seconds: cut's and resume's 3600 apply to each job end, send's 2 to the
// silence after the bytes. cut is wrapped because Cut takes a pointer, which is null for a dry
// run.
const Subcommand kSubcommands[] = {
    {"cut", true, 3600, CutProblem, [](BodyChannel& channel, const Options& options) { return Cut(&channel, options); },
     0, kAnyCutter},
    {"pause", true, 60, nullptr, Pause},
    {"resume", true, 3600, nullptr, Resume},
    {"stop", true, 60, nullptr, Stop},
    {"firmware", true, 120, FirmwareProblem, Firmware},
    {"watch", false, 10, nullptr, Watch, 0, kNoAwait},
    {"devices", false, 10, nullptr, Devices, 0, kNoAwait},
    {"put", true, 120, [](const Options& o) { return TransferProblem(o, true); }, Put, 2, kDesigner},
    {"get", true, 120, [](const Options& o) { return TransferProblem(o, false); }, Get, 2, kDesigner},
    {"parser-open", true, 30, nullptr, ParserOpen, 0, kDesigner},
    {"parser-close", true, 30, nullptr, ParserClose, 0, kDesigner},
    {"secure", true, 120, nullptr, Secure, 0, kDesigner},
    {"unsecure", true, 30, nullptr, Unsecure, 0, kDesigner},
    {"send", true, 2, BytesProblem, SendBytes, 1, kNoAwait},
    {"wifi-connect", false, 60, AddressProblem, WifiConnect, 1, kNoAwait},
    {"wifi-disconnect", true, 30, nullptr, WifiDisconnect, 0, kNoAwait},
};

// A linear search by exact name; unknown names give nullptr.
const Subcommand* Find(const std::string& name)
{
    for (const Subcommand& subcommand : kSubcommands)
        if (name == subcommand.name)
            return &subcommand;
    return nullptr;
}

// Reads the options after the subcommand's name; what is wrong ends up in error.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error)
{
    // Flags that take no value are tested first. Anything else not starting with "--" is an
    // argument, "-5" included, and every other option takes the next argument as its value even if
    // that one starts with "--". A repeated option overrides the earlier one.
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
        if (option == "--print-and-cut") {
            options.printAndCut = true;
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
        if (i + 1 >= argc) {
            error = option + " needs a value";
            return false;
        }
        const char* value = argv[++i];
        double number = 0;
        const auto bad = [&](const char* range) {
            error = "bad value for " + option + ": '" + value + "' (" + range + ")";
            return false;
        };
        if (option == "--path")
            options.path = value;
        else if (option == "--svg")
            options.svg = value;
        else if (option == "--image")
            options.image = value;
        else if (option == "--device") {
            // Only whole numbers from 0 to 254 are accepted, so "2.5" is refused, and 255 is
            // excluded because a first byte of 0xFF marks a control body.
            if (!ParseNumber(value, number) || number < 0 || number > 254 || number != std::floor(number))
                return bad("an index from 0 to 254");
            options.device = static_cast<int>(number);
        } else if (option == "--scale") {
            if (!ParseNumber(value, number) || number <= 0 || number > 1e6)
                return bad("above 0, at most 1e6");
            options.scale = number;
        } else if (option == "--timeout" || option == "--await") {
            if (!ParseNumber(value, number) || number <= 0 || number > 86400)
                return bad("seconds above 0, at most 86400");
            (option == "--timeout" ? options.timeoutSeconds : options.awaitSeconds) = number;
        } else {
            error = "unknown option " + option;
            return false;
        }
    }
    return true;
}

// What keeps the subcommand from running with these options; empty when nothing does.
std::string Problem(const Subcommand& subcommand, const Options& options)
{
    // Checks run in this order, and the first failing one is reported: device, argument count,
    // --await, --dry-run, then the row's own check.
    if (subcommand.needsDevice && options.device < 0)
        return "--device is required";
    if (options.positional.size() != subcommand.positionals) {
        if (subcommand.positionals == 0)
            return "unexpected argument '" + options.positional.front() + "'";
        return "takes " + std::to_string(subcommand.positionals) + " argument(s) besides its options, " +
               std::to_string(options.positional.size()) + " given";
    }
    // awaitSeconds is positive only when --await was given.
    if (options.awaitSeconds > 0 && subcommand.machineType == kNoAwait)
        return "takes no --await";
    if (options.dryRun && std::string(subcommand.name) != "cut")
        return "takes no --dry-run";
    return subcommand.complete ? subcommand.complete(options) : "";
}

const char* MachineName(int type)
{
    if (type == kAnyCutter)
        return "cutter";
    // Only these three kinds of row accept --await, so any other type here is the handheld
    // designer.
    return type == Announcement::kSerialCutterType ? "serial cutter" : "handheld designer";
}

// Asks for the held-back announcements and waits until the machine at the index is announced; a
// cut learns there whether the machine is a print-and-cut machine.
int AwaitAnnouncement(BodyChannel& channel, const Subcommand& subcommand, Options& options)
{
    if (!channel.SendBody(clientframing::ControlBody("getPendingDevices")))
        return kLinkLost;
    // Waiting with options.device prints announcements and other devices' data but stays silent
    // about the awaited device's own data. With kAnyCutter, an addition at the index as a
    // print-and-cut machine sets printAndCut, and a serial cutter's addition ends the wait without
    // setting it.
    const int status = Await(channel, options.device, options.awaitSeconds, [&](const Bytes& body) {
        auto announcement = Announcement::Parse(body.data(), body.size(), channel.Padded());
        if (!announcement)
            return false;
        if (subcommand.machineType != kAnyCutter)
            return announcement->IsAddedAt(options.device, static_cast<uint8_t>(subcommand.machineType));
        if (announcement->IsAddedAt(options.device, Announcement::kPrintAndCutType)) {
            options.printAndCut = true;
            return true;
        }
        return announcement->IsAddedAt(options.device, Announcement::kSerialCutterType);
    });
    if (status == kTimedOut)
        std::fprintf(stderr, "zerith-client: no %s announced at index %d within %g s\n",
                     MachineName(subcommand.machineType), options.device, options.awaitSeconds);
    return status;
}

// options is taken by value so that AwaitAnnouncement can set printAndCut for this run alone.
int RunOver(const Subcommand& subcommand, BodyChannel& channel, Options options)
{
    if (options.awaitSeconds > 0) {
        const int status = AwaitAnnouncement(channel, subcommand, options);
        if (status != kDone)
            return status;
    }
    const int status = subcommand.run(channel, options);
    // Flushed so that all output reaches standard output before the exit status is returned.
    std::fflush(stdout);
    return status;
}

}  // namespace

// True for every name in kSubcommands.
bool MachineCommands::Handles(const std::string& name) { return Find(name) != nullptr; }

int MachineCommands::Run(const std::string& name, int port, int argc, char** argv, const std::optional<Login>& login,
                         bool progress)
{
    const Subcommand* subcommand = Find(name);
    if (subcommand == nullptr) {
        CommandHelp::UsageError(name, "not a machine command");
        return kUsage;
    }
    Options options;
    options.progress = progress;
    std::string problem;
    // On either failure, problem holds the message: ParseOptions fills it itself, and otherwise it
    // receives Problem's answer.
    if (!ParseOptions(argc, argv, options, problem) || !(problem = Problem(*subcommand, options)).empty()) {
        CommandHelp::UsageError(name, problem);
        return kUsage;
    }
    // A negative value means --timeout was not given.
    if (options.timeoutSeconds < 0)
        options.timeoutSeconds = subcommand->defaultTimeout;
    // A dry run connects to nothing and needs no device.
    if (options.dryRun)
        return Cut(nullptr, options);
    ClientConnection connection;
    std::string error;
    if (!connection.Connect("127.0.0.1", port, error)) {
        std::fprintf(stderr, "zerith-client: cannot connect to the bridge at 127.0.0.1:%d: %s\n", port, error.c_str());
        return kLinkLost;
    }
    if (!login) {
        PlainBodyChannel channel(connection);
        return RunOver(*subcommand, channel, options);
    }
    ClientSession session(login->keyBlob);
    std::vector<Bytes> before;
    // Frames that arrive before authentication completes are collected and printed, then the
    // outcome; anything other than Authenticated is handed to ReportFailedLogin for its exit
    // status.
    const LoginOutcome outcome = LogIn(connection, session, login->user, login->timeout, &before);
    for (const Bytes& frame : before)
        std::printf("before authentication: %s\n", clientframing::Hex(frame).c_str());
    std::printf("auth: %s\n", LoginOutcomeName(outcome));
    if (outcome != LoginOutcome::Authenticated)
        return ReportFailedLogin(outcome, connection);
    SessionBodyChannel channel(connection, session);
    return RunOver(*subcommand, channel, options);
}
