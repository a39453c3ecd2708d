/*
 * Holds the tool's help text as a table of pages and prints it. Each page has a name, a synopsis,
 * a one-line summary and details. The overview prints the global options, then one summary line
 * per page in table order, then the exit statuses. A page prints its usage line, its details and,
 * for machine commands, the shared --device, --timeout and --await lines. Find looks pages up by
 * name, and UsageError writes usage mistakes to stderr.
 */
#include "CommandHelp.h"

namespace {

// Printed only under machine commands, after the --device line. Their detail texts therefore don't
// list these two options again.
const char* const kWaitOptions =
    "  --timeout S   give up after S seconds without the answer that ends the command (exit 5)\n"
    "  --await S     first wait up to S seconds for the machine to be announced at the index\n";

// Each entry is name, synopsis, summary and details, and the table order is the order the overview
// lists commands in. Summaries begin in lower case and carry no final stop, because PrintPage adds
// one after the summary. Details are empty or end with a newline, so later option lines start on a
// line of their own. The exit numbers the details cite are the ones the overview's exit-status
// list explains.
const std::vector<CommandHelp::Page> kPages = {
    {"ping", "", "check that the bridge answers (its 'V' reply)",
     "Prints every frame that arrives, in hex, until the ping reply; exit 0 once it came, 5 when it did\n"
     "not come within --wait milliseconds.\n"},
    {"devices", "[--timeout S]", "list the announced machines: index, family, status, hardware, version",
     "Asks for the held-back announcements (getPendingDevices) and reads the announcements until the\n"
     "bridge's 'P' reply, then prints one line per machine: index, family, status, hardware version and\n"
     "version as announced, separated by tabs, under a header line. A machine only connected (no add\n"
     "announcement yet) shows status 'connecting'; a removed one is left out. Default time-out 10 s.\n"},
    {"auth", "[--user N] [--blob HEX | --blob-length N] [COMMAND ...]", "authenticate as the design client",
     "Sends the authentication request with the user number (default 0) and a key blob (--blob, or\n"
     "--blob-length random bytes, 48 by default) and waits 20 x --wait milliseconds for the answer.\n"
     "Prints 'auth: authenticated' on success; exit 4 when the bridge refuses, sends the\n"
     "service-unavailable notice or does not answer. The command that follows travels over the\n"
     "encrypted session; without one, the frames that arrive are printed until --wait passes quietly.\n"},
    {"cut", "--device N (--path TEXT | --svg FILE) [--scale F] [--print-and-cut] [--control] [--dry-run] [--timeout S] [--await S]",
     "cut path data or the outlines of an SVG file",
     "  --path TEXT   SVG path data (every command letter, relative or absolute, curves and arcs)\n"
     "  --svg FILE    the outlines of an SVG file (path, rect, line, polyline, polygon, circle,\n"
     "                ellipse; transforms are not applied and are reported)\n"
     "  --scale F     multiply every coordinate by F (default 1)\n"
     "  --control     take the lines pause, resume and stop from standard input while the cut runs\n"
     "  --dry-run     print the jobs' path text and connect to nothing\n"
     "  --print-and-cut  send the print-and-cut machine's draw message (chosen by itself when --await\n"
     "                sees a print-and-cut machine announced at the index)\n"
     "Each subpath is a job of its own; the tool prints 'job I/N: K segment(s)', each job's reports, and\n"
     "stops at the first job that fails (exit 1). The progress line counts the jobs ended.\n"
     "Default time-out 3600 s per job.\n"},
    {"pause", "--device N [--timeout S] [--await S]", "pause the running cut job",
     "Waits for the pause acknowledgment (default 60 s); exit 1 when the machine's driver has no\n"
     "job-control words.\n"},
    {"resume", "--device N [--timeout S] [--await S]", "resume a paused cut job and follow it to its end",
     "Waits for the acknowledgment, then for the job's end (exit 1 when it failed). Default 3600 s.\n"},
    {"stop", "--device N [--timeout S] [--await S]", "stop the running cut job",
     "Waits for the bridge's OK (default 60 s); exit 1 on its ER.\n"},
    {"put", "--device N LOCAL REMOTE [--timeout S] [--await S]", "copy a file to the handheld designer",
     "The bridge reads LOCAL itself (it is sent as an absolute path). REMOTE takes 1 to 62 characters,\n"
     "no line break or double quote. Progress bar from the bridge's progress messages; exit 0 on the\n"
     "device's ok, 1 on its error. Default time-out 120 s of silence.\n"},
    {"get", "--device N REMOTE LOCAL [--timeout S] [--await S]", "copy a file from the handheld designer",
     "The bridge writes LOCAL itself (absolute path). As put otherwise.\n"},
    {"firmware", "--device N --image FILE [--second-generation] [--no-secure] [--timeout S] [--await S]",
     "upgrade a cutter's firmware, with a progress bar",
     "  --image FILE          the firmware image; its loader records are checked before anything is sent\n"
     "  --second-generation   the second-generation cutter: the image in whole 16-byte pieces\n"
     "  --no-secure           do not ask for the secure link again after the upgrade\n"
     "Locks the machine, sends the image, follows the reports and unlocks the machine at the end. After\n"
     "a time-out (default 120 s between reports) the machine stays locked: the upgrade may still run.\n"},
    {"parser-open", "--device N [--timeout S] [--await S]", "open the handheld designer's parser",
     "Exit 0 on ok, 1 on busy, error or no answer from the device. Default 30 s.\n"},
    {"parser-close", "--device N [--timeout S] [--await S]", "close the handheld designer's parser", ""},
    {"secure", "--device N [--timeout S] [--await S]", "put the handheld designer into secure mode", ""},
    {"unsecure", "--device N [--timeout S] [--await S]", "take the handheld designer out of secure mode", ""},
    {"wifi-connect", "ADDRESS [--timeout S]", "connect a print-and-cut machine over the network",
     "Asks the bridge to reach the machine at the IPv4 ADDRESS (control word P, type 2) and waits for\n"
     "its announcement; prints its index. Exit 1 when the bridge reports the connection failed\n"
     "(refused, machine not idle, or timed out). Default time-out 60 s.\n"},
    {"wifi-disconnect", "--device N [--timeout S]", "close a network print-and-cut machine",
     "Sends control word p with the index and waits for the removal notice (default 30 s); the\n"
     "bridge ignores an index that is not a network machine, which then ends in a time-out.\n"},
    {"send", "--device N HEX [--timeout S]", "send raw bytes to a machine and print what it sends back",
     "The bytes (hex, spaces or colons allowed) go to the machine as a device message, encrypted after\n"
     "auth. Everything that arrives is printed until S seconds pass quietly (default 2 s).\n"},
    {"control", "WORD [HEX]", "send a control word with optional argument bytes",
     "Any word of the client link (driverInfo, getPendingDevices, U, X, ...); the reply frames are\n"
     "printed until --wait passes quietly.\n"},
    {"raw", "HEX", "write bytes to the link exactly as given, without a frame",
     "For trying the bridge's framing (\"00 00 00 00\" is a bad length: NAK reply). Replies are printed\n"
     "until --wait passes quietly.\n"},
    {"watch", "[--timeout S]", "print announcements and machine data as they come",
     "Asks for the held-back announcements, then prints everything until S seconds pass (default 10).\n"},
    {"sim", "--socket PATH [--timeout S] COMMAND...", "steer a bridge in simulation mode",
     "Sends each command line to the bridge's simulation control socket and prints the answers (whole\n"
     "listings for vexa-record, vexa-firmware, brask-record, wandra-files and mirava-record, -commands,\n"
     "-parser, -pings and -files). Exit 1 at the first answer that is not ok, 3 when the socket cannot\n"
     "be reached, 5 when an answer does not come.\n"},
    {"help", "[COMMAND]", "this overview, or the page of one command", ""},
};

}  // namespace

// Returns the static table itself, so the reference and every page pointer stay valid for the
// program's whole run.
const std::vector<CommandHelp::Page>& CommandHelp::Pages() { return kPages; }

const CommandHelp::Page* CommandHelp::Find(const std::string& name)
{
    // Exact, case-sensitive comparison in table order: "ping" finds the first page, "Ping" finds
    // nothing.
    for (const Page& page : kPages)
        if (name == page.name)
            return &page;
    // An unknown name gives nullptr, so callers must check before printing a page.
    return nullptr;
}

void CommandHelp::PrintOverview(std::FILE* out)
{
    // The global options come before the command; only their defaults are described here, parsing
    // happens elsewhere.
    std::fprintf(out,
                 "usage: zerith-client [--port N] [--wait MS] [--progress | --no-progress] [auth [AUTH OPTIONS]] COMMAND "
                 "[OPTIONS]\n"
                 "Talks to a running bridge on 127.0.0.1 as the design client would.\n\n"
                 "Options before the command:\n"
                 "  --port N        the bridge's client link port (default 6873)\n"
                 "  --wait MS       how long ping, control, raw and auth wait for replies (default 500)\n"
                 "  --progress      draw progress lines on standard error even when it is not a terminal\n"
                 "  --no-progress   never draw them (default: only on a terminal)\n"
                 "  --help          this overview\n\n"
                 "Commands:\n");
    // Names are left-aligned in 16 columns. The longest here, "wifi-disconnect" with 15
    // characters, still leaves a space before the summary.
    for (const Page& page : kPages)
        std::fprintf(out, "  %-16s %s\n", page.name, page.summary);
    // The numbers listed here are those the pages' details refer to, such as "exit 5" for a
    // time-out.
    std::fprintf(out,
                 "\n'zerith-client help COMMAND' or 'zerith-client COMMAND --help' shows a command's options.\n\n"
                 "Exit status:\n"
                 "  0  done\n"
                 "  1  the bridge or the machine answered with a failure\n"
                 "  2  usage error (nothing was sent)\n"
                 "  3  cannot connect to the bridge, or the link was lost\n"
                 "  4  authentication failed\n"
                 "  5  time-out: the answer that ends the command did not come\n");
}

void CommandHelp::PrintPage(std::FILE* out, const Page& page)
{
    // A machine command is any page whose synopsis contains "--await": cut, pause, resume, stop,
    // put, get, firmware, parser-open, parser-close, secure and unsecure. wifi-disconnect and send
    // take --device but not --await, so they get no shared lines.
    const bool machineCommand = std::string(page.synopsis).find("--await") != std::string::npos;
    // The usage line always shows the auth prefix, and the summary becomes a sentence by the added
    // stop.
    std::fprintf(out, "usage: zerith-client [--port N] [auth ...] %s %s\n%s.\n", page.name, page.synopsis, page.summary);
    // A blank line separates the details. Machine commands get it even with empty details, as
    // parser-close does, so their option lines stand apart. A page like help, with no details and
    // no --await, ends right after the summary.
    if (*page.details != '\0' || machineCommand)
        std::fprintf(out, "\n%s", page.details);
    // cut's details already list its own options in the same indentation, so the shared lines
    // continue that list.
    if (machineCommand)
        std::fprintf(out, "  --device N    the machine's index as announced (0-254)\n%s", kWaitOptions);
}

void CommandHelp::UsageError(const std::string& command, const std::string& what)
{
    // Without a command the message points at the overview; with one it names the command and
    // points at that command's help page.
    if (command.empty())
        std::fprintf(stderr, "zerith-client: %s (see 'zerith-client --help')\n", what.c_str());
    else
        std::fprintf(stderr, "zerith-client: %s: %s (see 'zerith-client help %s')\n", command.c_str(), what.c_str(),
                     command.c_str());
}
