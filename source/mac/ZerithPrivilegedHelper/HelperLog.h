#pragma once

#include <syslog.h>

// The helper's system-log client: every entry goes to the system log and to standard error. Texts
// are printf formats; "%m" stands for the text of the current errno.
class HelperLog {
public:
    explicit HelperLog(const char* facility);
    ~HelperLog();
    HelperLog(const HelperLog&) = delete;
    HelperLog& operator=(const HelperLog&) = delete;

    void Log(int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));
};
