#pragma once

#include <cstdio>
#include <string>

// A progress bar redrawn in place on one line of standard error. It is drawn only when asked for
// (--progress) or when standard error is a terminal, so that scripts reading the tool's output and
// logs never get carriage returns and partial lines.
class ProgressLine {
public:
    explicit ProgressLine(bool enabled, std::FILE* out = stderr) : m_enabled(enabled), m_out(out) {}
    ~ProgressLine() { Finish(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // True when --progress was not given either way and standard error is a terminal.
    static bool WantedByDefault();

    // Draws the bar at percent (clamped to 0-100) with a label after it.
    void Show(int percent, const std::string& label = "");
    // Ends the line, so that the next message starts on a line of its own.
    void Finish();
    // Wipes the bar off its line, so that output to the same terminal takes its place; the next
    // Show draws it again below.
    void Clear();

private:
    bool m_enabled;
    std::FILE* m_out;
    bool m_drawn = false;
    size_t m_width = 0;  // characters drawn by the last Show
};
