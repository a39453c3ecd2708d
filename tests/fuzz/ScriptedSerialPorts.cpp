/*
 * Acts as both the lookup and the opener. FindSerialPorts reports one unit at a fixed path for any
 * product id asked, and OpenSerialLine builds a new ScriptedSerialLine for that path. Each line
 * takes a copy of the answerer current when it opens, so SetAnswerer affects only lines opened
 * afterwards.
 */
#include "ScriptedSerialPorts.h"

#include "platform/Platform.h"

namespace {

const char kDevicePath[] = "/dev/fuzz-serial";

}  // namespace

void ScriptedSerialPorts::Install(const std::shared_ptr<ScriptedSerialPorts>& self)
{
    Platform::Install<SerialPortLookup>(self);
    Platform::Install<SerialLineOpener>(self);
}

void ScriptedSerialPorts::SetAnswerer(ScriptedSerialLine::Answerer answerer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerer = std::move(answerer);
}

std::vector<UsbDeviceInfo> ScriptedSerialPorts::FindSerialPorts(int productId)
{
    UsbDeviceInfo unit;
    unit.vendorId = m_vendorId;
    unit.productId = productId;
    unit.devnode = kDevicePath;
    return {unit};
}

std::shared_ptr<SerialLine> ScriptedSerialPorts::OpenSerialLine(const std::string& path)
{
    // Any other path yields no line.
    if (path != kDevicePath)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no answerer set, the line answers every write with nothing, so its reads time out.
    return std::make_shared<ScriptedSerialLine>(m_answerer ? m_answerer
                                                           : [](const ScriptedSerialLine::Bytes&) {
                                                                 return ScriptedSerialLine::Bytes{};
                                                             });
}
