/*
 * Draws a 40-column progress bar on one line and redraws it in place with a carriage return.
 * Finish ends the line with a newline and Clear blanks it; both do nothing unless a bar is
 * showing.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <algorithm>

bool ProgressLine::WantedByDefault() { return ::isatty(STDERR_FILENO) == 1; }

void ProgressLine::Show(int percent, const std::string& label)
{
    if (!m_enabled)
        return;
    constexpr int kWidth = 40;
    percent = std::clamp(percent, 0, 100);
    // At 37 percent, 37*40/100 gives 14 hash marks and 26 dots.
    const int filled = percent * kWidth / 100;
    // The trailing spaces clear what a longer label drawn before left behind.
    const int written = std::fprintf(m_out, "\r[%s%s] %3d %%%s%s   ",
                                     std::string(static_cast<size_t>(filled), '#').c_str(),
                                     std::string(static_cast<size_t>(kWidth - filled), '.').c_str(), percent,
                                     label.empty() ? "" : " ", label.c_str());
    std::fflush(m_out);
    m_drawn = true;
    m_width = written > 0 ? static_cast<size_t>(written) : 0;
}

void ProgressLine::Finish()
{
    if (!m_drawn)
        return;
    std::fprintf(m_out, "\n");
    std::fflush(m_out);
    m_drawn = false;
}

void ProgressLine::Clear()
{
    if (!m_drawn)
        return;
    // Overwrites the last drawn width with spaces, then returns the cursor to the start of the
    // line.
    std::fprintf(m_out, "\r%s\r", std::string(m_width, ' ').c_str());
    std::fflush(m_out);
    m_drawn = false;
}
