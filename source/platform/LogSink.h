#pragma once

#include <string>

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

// Where the bridge's log entries go: the system log and standard error in the daemon, a recorder in
// tests.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void Write(LogLevel level, const std::string& text) = 0;
};
