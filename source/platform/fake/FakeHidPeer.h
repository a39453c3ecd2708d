#pragma once

#include <vector>

class FakeHidUnit;

// The machine's side of a simulated HID unit. Calls come on the thread of the bridge's write or
// report request; the peer answers by FakeHidUnit::SendInputReport, from any thread.
class FakeHidPeer {
public:
    virtual ~FakeHidPeer() = default;
    // One output report as the bridge sent it: the report id, then its bytes.
    virtual void OnOutputReport(FakeHidUnit& unit, const std::vector<unsigned char>& report) = 0;
    // Answer to an input-report request (without the report id); empty makes the request fail.
    virtual std::vector<unsigned char> OnGetInputReport(FakeHidUnit& unit, unsigned char reportId)
    {
        (void)unit;
        (void)reportId;
        return {};
    }
};
