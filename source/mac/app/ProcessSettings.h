#pragma once

#include <cstddef>

// The process-wide settings taken from the command line. They are written once, before any thread
// exists, and only read afterwards.
constexpr std::size_t kUrlCapacity = 512;  // at most 511 characters and the terminating NUL
constexpr int kDefaultPort = 6873;

extern char url[kUrlCapacity];  // host name of the web service
extern int port;                // TCP port of the client link on 127.0.0.1
extern bool startedFromSync;    // the updater application started this copy
extern bool https;              // the web service is reached over HTTPS
extern int exitCode;            // the process's exit status
