#pragma once

#include "Packet64.h"

#include "platform/fake/FakeHidPeer.h"

#include <functional>
#include <memory>
#include <mutex>

class FakeHidUnit;

// The USB HID side of a machine of the 64-byte packet protocol: each output report (its report id,
// 0 for the handheld designer, 1 for the print-and-cut machine, then 64 bytes) is one packet for
// the machine; each packet of the machine goes back as one 64-byte input report.
class HidPacketLink : public FakeHidPeer {
public:
    using PacketHandler = std::function<void(const Packet64::Bytes&)>;

    void SetHandler(PacketHandler handler);
    void SetUnit(std::shared_ptr<FakeHidUnit> unit);
    // Ends both directions: later reports are ignored and sends fail.
    void Stop();

    bool Send(const Packet64::Bytes& packet);
    void OnOutputReport(FakeHidUnit& unit, const std::vector<unsigned char>& report) override;

private:
    std::mutex m_deliverMutex;  // one packet at a time reaches the machine, whichever thread wrote it
    std::mutex m_mutex;         // guards the members below
    PacketHandler m_handler;
    std::shared_ptr<FakeHidUnit> m_unit;
};
