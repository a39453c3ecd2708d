#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/fake/FakeHidPeer.h"

// A HID peer that answers from a script: each output report takes the next scripted answer (a list
// of input reports, sent in order); with the script used up, output reports get no answer. Report
// requests get a fixed answer.
class ScriptedHidPeer : public FakeHidPeer {
public:
    void AnswerNext(std::vector<std::vector<unsigned char>> inputReports);
    void SetRequestedReport(std::vector<unsigned char> report);

    void OnOutputReport(FakeHidUnit& unit, const std::vector<unsigned char>& report) override;
    std::vector<unsigned char> OnGetInputReport(FakeHidUnit& unit, unsigned char reportId) override;

private:
    std::mutex m_mutex;
    std::deque<std::vector<std::vector<unsigned char>>> m_answers;
    std::vector<unsigned char> m_requested;
};
