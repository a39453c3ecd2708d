#include "platform/linux/SystemLogSink.h"

#include <syslog.h>

SystemLogSink::SystemLogSink(const char* identifier)
{
    // The identifier must stay valid while the log is open: callers pass a literal.
    openlog(identifier, LOG_PID | LOG_PERROR, LOG_DAEMON);
}

SystemLogSink::~SystemLogSink()
{
    closelog();
}

void SystemLogSink::Write(LogLevel level, const std::string& text)
{
    static const int kPriorities[] = {LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG};
    syslog(kPriorities[static_cast<int>(level)], "%s", text.c_str());
}
