/*
 * Answers the control connection's words from a pending buffer, which the line's callback fills
 * and processes on the line's thread.
 */
#include "MiravaSimControl.h"

#include "MiravaSimFaults.h"

#include <functional>
#include <utility>

MiravaSimControl::MiravaSimControl(std::unique_ptr<DescriptorLine> line, std::shared_ptr<MiravaSimFaults> faults)
    : m_faults(std::move(faults)), m_line(std::move(line))
{
}

void MiravaSimControl::Start()
{
    m_line->Start([this](const uint8_t* data, size_t length) {
        m_pending.append(reinterpret_cast<const char*>(data), length);
        Process();
        return true;
    });
}

void MiravaSimControl::Process()
{
    const std::pair<const char*, std::function<std::string()>> words[] = {
        {"*status", [this] { return m_faults->StatusText(); }},
        {"*version", [this] { return "#" + m_faults->Version(); }},
        {"*serial", [this] { return "#" + m_faults->Serial(); }},
    };
    while (!m_pending.empty()) {
        bool waiting = false;
        bool answered = false;
        for (const auto& [word, answer] : words) {
            const std::string text = word;
            // A matched word is consumed even when the machine is silent, so silence drops the
            // answer but not the request.
            if (m_pending.compare(0, text.size(), text) == 0) {
                m_pending.erase(0, text.size());
                const std::string reply = answer();
                if (!m_faults->Silent())
                    m_line->WriteAll(reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
                answered = true;
                break;
            }
            // Pending text that is still the start of some word waits for more bytes: "*sta"
            // waits, while "x*status" loses the x and is then answered.
            waiting = waiting || text.compare(0, m_pending.size(), m_pending) == 0;
        }
        if (answered)
            continue;
        if (waiting)
            return;
        m_pending.erase(0, 1);
    }
}
