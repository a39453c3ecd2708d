#pragma once

#include "ScriptedSerialLine.h"

#include "platform/SerialLineOpener.h"
#include "platform/SerialPortLookup.h"

#include <memory>
#include <mutex>

// One attached serial unit (any product of the given vendor) whose lines are ScriptedSerialLines
// sharing one answerer. Install() puts it in the platform as the serial lookup and opener.
class ScriptedSerialPorts : public SerialPortLookup, public SerialLineOpener {
public:
    explicit ScriptedSerialPorts(int vendorId) : m_vendorId(vendorId) {}

    void Install(const std::shared_ptr<ScriptedSerialPorts>& self);
    void SetAnswerer(ScriptedSerialLine::Answerer answerer);

    std::vector<UsbDeviceInfo> FindSerialPorts(int productId) override;
    std::shared_ptr<SerialLine> OpenSerialLine(const std::string& path) override;

private:
    const int m_vendorId;
    std::mutex m_mutex;
    ScriptedSerialLine::Answerer m_answerer;
};
