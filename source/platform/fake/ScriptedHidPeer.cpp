/*
 * Replays scripted answers to a fake HID unit. AnswerNext queues answers under m_mutex, and
 * OnOutputReport takes one answer per output report. SetRequestedReport replaces the single reply
 * that OnGetInputReport copies out.
 */
#include "platform/fake/ScriptedHidPeer.h"

#include "platform/fake/FakeHidUnit.h"

void ScriptedHidPeer::AnswerNext(std::vector<std::vector<unsigned char>> inputReports)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(std::move(inputReports));
}

void ScriptedHidPeer::SetRequestedReport(std::vector<unsigned char> report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requested = std::move(report);
}

void ScriptedHidPeer::OnOutputReport(FakeHidUnit& unit, const std::vector<unsigned char>&)
{
    std::vector<std::vector<unsigned char>> answer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_answers.empty())
            return;
        // The answer is moved out and the lock dropped before sending, so m_mutex is not held
        // while the unit handles the reports.
        answer = std::move(m_answers.front());
        m_answers.pop_front();
    }
    for (auto& report : answer)
        unit.SendInputReport(std::move(report));
}

// Gives the same copy for any report id; it is empty until SetRequestedReport has run.
std::vector<unsigned char> ScriptedHidPeer::OnGetInputReport(FakeHidUnit&, unsigned char)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requested;
}
