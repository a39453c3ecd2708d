#pragma once

#include "platform/LogSink.h"

// The system log under one identifier, each entry also written to standard error (as the
// privileged helper logs), so that a bridge started by hand shows what it does.
class SystemLogSink : public LogSink {
public:
    explicit SystemLogSink(const char* identifier);
    ~SystemLogSink() override;
    SystemLogSink(const SystemLogSink&) = delete;
    SystemLogSink& operator=(const SystemLogSink&) = delete;

    void Write(LogLevel level, const std::string& text) override;
};
