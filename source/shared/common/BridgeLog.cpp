/*
 * InstallLog sets one process-wide sink and level, and the four Log functions format printf-style
 * text and pass it to that sink when their level passes.
 */
#include "shared/common/BridgeLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex g_sinkMutex;
std::shared_ptr<LogSink> g_sink;
// Read without the lock, so that a disabled level costs one load.
std::atomic<int> g_level{-1};

void Write(LogLevel level, const char* format, va_list arguments)
{
    if (static_cast<int>(level) > g_level.load(std::memory_order_relaxed))
        return;
    // Text longer than 511 characters is cut short, not dropped.
    char text[512];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    if (length < 0)
        return;
    // The sink is copied under the lock and written outside it. A slow sink then does not block
    // InstallLog, and a sink replaced meanwhile stays alive until this write ends.
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink)
        sink->Write(level, text);
}

}  // namespace

void InstallLog(std::shared_ptr<LogSink> sink, LogLevel level)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = std::move(sink);
    // Without a sink the level is -1, so every entry whose level value is above -1 is dropped
    // before it is formatted.
    g_level = g_sink ? static_cast<int>(level) : -1;
}

// Names match exactly and with case; on false, level is left as it was.
bool ParseLogLevel(const std::string& text, LogLevel& level)
{
    static const std::pair<const char*, LogLevel> kLevels[] = {
        {"error", LogLevel::Error}, {"warning", LogLevel::Warning}, {"info", LogLevel::Info}, {"debug", LogLevel::Debug}};
    for (const auto& [name, value] : kLevels) {
        if (text == name) {
            level = value;
            return true;
        }
    }
    return false;
}

void LogError(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Write(LogLevel::Error, format, arguments);
    va_end(arguments);
}

void LogWarning(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Write(LogLevel::Warning, format, arguments);
    va_end(arguments);
}

void LogInfo(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Write(LogLevel::Info, format, arguments);
    va_end(arguments);
}

void LogDebug(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Write(LogLevel::Debug, format, arguments);
    va_end(arguments);
}
