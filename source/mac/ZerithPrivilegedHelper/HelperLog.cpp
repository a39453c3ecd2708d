/*
 * Opens the system log for the object's lifetime, tagging entries with the facility and the pid,
 * and passes each entry to vsyslog.
 */
#include "mac/ZerithPrivilegedHelper/HelperLog.h"

#include <cstdarg>

HelperLog::HelperLog(const char* facility)
{
    openlog(facility, LOG_PID | LOG_PERROR, LOG_DAEMON);
}

HelperLog::~HelperLog()
{
    closelog();
}

void HelperLog::Log(int priority, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vsyslog(priority, format, arguments);
    va_end(arguments);
}
