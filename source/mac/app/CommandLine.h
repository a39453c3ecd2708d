#pragma once

#include <cstddef>
#include <string>

// The longest service host is 511 characters; the client link listens on this port by default.
constexpr std::size_t kUrlCapacity = 512;
constexpr int kDefaultPort = 6873;

// What the command line sets. Three forms are accepted:
//   (no arguments)                 updater mode, default port, HTTP, no service host
//   0|1 HOST PORT [HTTPS]          0: started by the design client, 1: by the updater
//   HOST PORT [HTTPS]              started by the updater
// Any value in the HTTPS position selects HTTPS.
struct CommandLine {
    std::string url;
    int port;
    bool startedFromSync;
    bool https;
};

// Exit status for a command line that fits none of the forms.
constexpr int kUsageExitStatus = 64;

// Parses argv. A form that lacks its host or port, or a host longer than 511 characters, is
// rejected: the result is false and error says why.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine& out, std::string& error);

// The usage text printed on a rejected command line.
std::string CommandLineUsage(const char* program);

