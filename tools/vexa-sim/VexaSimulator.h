#pragma once

#include "VexaBootLoader.h"
#include "VexaFaults.h"
#include "VexaLine.h"
#include "VexaMachine.h"
#include "VexaRecord.h"
#include "VexaSimConfig.h"

#include "platform/fake/FakeFtdiLibrary.h"

#include <memory>
#include <string>

// A simulated serial cutter plugged into a fake FTDI library. It holds the machine's parts and is
// what a test talks to: the record of what arrived, the faults to inject, the boot loader.
//
//   auto ftdi = std::make_shared<FakeFtdiLibrary>();
//   Platform::Install<FtdiLibrary>(ftdi);
//   auto cutter = VexaSimulator::AttachTo(*ftdi, config);
//   ... the bridge cuts ...
//   cutter->Record().WaitForCuts(n, timeout); cutter->Record().Cuts();
class VexaSimulator {
public:
    static std::shared_ptr<VexaSimulator> AttachTo(FakeFtdiLibrary& library, const VexaSimConfig& config);

    VexaRecord& Record() { return *m_record; }
    VexaFaults& Faults() { return *m_faults; }
    VexaBootLoader& BootLoader() { return *m_bootLoader; }
    VexaMachine& Machine() { return *m_machine; }
    const std::string& SerialNumber() const { return m_serialNumber; }

    // The machine restarts into its boot loader (as the client's restart command would make it).
    void EnterBootLoader() { m_line->EnterBootLoader(); }
    bool InBootLoader() const { return m_line->InBootLoader(); }
    // Pulls the plug: every transfer of the open port fails from now on.
    void Unplug() { m_line->Unplug(); }
    bool IsUnplugged() const { return m_device->IsUnplugged(); }
    bool IsOpenByHost() const { return m_device->IsOpen(); }

    // The recorded cut commands as an SVG picture.
    bool WriteSvg(const std::string& path) const;

private:
    VexaSimulator() = default;

    std::string m_serialNumber;
    std::shared_ptr<VexaRecord> m_record;
    std::shared_ptr<VexaFaults> m_faults;
    std::shared_ptr<VexaBootLoader> m_bootLoader;
    std::shared_ptr<VexaMachine> m_machine;
    std::shared_ptr<VexaLine> m_line;
    std::shared_ptr<FakeFtdiDevice> m_device;
};
