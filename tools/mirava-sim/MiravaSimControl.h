#pragma once

#include "DescriptorLine.h"

#include <memory>
#include <string>

class MiravaSimFaults;

// The control connection of a network print-and-cut machine (its TCP port 7007): the bridge's
// words "*status", "*version" and "*serial", written without terminator, are answered with text:
// the status answer ("#idle" when the machine is free, or what a test set), "#" and the version,
// "#" and the serial number. Anything else is skipped a byte at a time.
class MiravaSimControl {
public:
    MiravaSimControl(std::unique_ptr<DescriptorLine> line, std::shared_ptr<MiravaSimFaults> faults);
    ~MiravaSimControl() { m_line->Stop(); }
    MiravaSimControl(const MiravaSimControl&) = delete;
    MiravaSimControl& operator=(const MiravaSimControl&) = delete;

    void Start();
    void Stop() { m_line->Stop(); }
    // The bridge closed the connection (or it failed): it may go.
    bool Ended() const { return m_line->Ended(); }

private:
    void Process();

    const std::shared_ptr<MiravaSimFaults> m_faults;
    std::string m_pending;  // used on the line's thread only
    // Last, so that its thread has ended before what it reads into goes.
    std::unique_ptr<DescriptorLine> m_line;
};
