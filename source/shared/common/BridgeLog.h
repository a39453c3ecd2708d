#pragma once

#include "platform/LogSink.h"

#include <memory>
#include <string>

// What the bridge tells a user or a supporter about what it does: clients coming and going, the
// authentication's outcome, failed web-service calls, machines arriving, opening, announced and
// removed, the results of jobs and transfers, privileged-helper requests. Entries never carry key
// material, blobs or session data: callers pass names, numbers and outcomes only.

// Entries above the level are dropped before they are formatted. Without a sink nothing is written.
void InstallLog(std::shared_ptr<LogSink> sink, LogLevel level);
// "error", "warning", "info" or "debug"; false for anything else.
bool ParseLogLevel(const std::string& text, LogLevel& level);

void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
