/*
 * Builds one simulated serial cutter. The record and faults are made once and shared by the
 * machine, which answers frames, and by the line, which joins the machine and the boot loader to a
 * device of the fake FTDI library. The test keeps the returned simulator to reach every part.
 */
#include "VexaSimulator.h"

#include "VexaCutSvg.h"

std::shared_ptr<VexaSimulator> VexaSimulator::AttachTo(FakeFtdiLibrary& library, const VexaSimConfig& config)
{
    std::shared_ptr<VexaSimulator> simulator(new VexaSimulator());
    simulator->m_serialNumber = config.serialNumber;
    simulator->m_record = std::make_shared<VexaRecord>();
    simulator->m_faults = std::make_shared<VexaFaults>();
    simulator->m_bootLoader = std::make_shared<VexaBootLoader>();
    simulator->m_machine = std::make_shared<VexaMachine>(simulator->m_record, simulator->m_faults, config.cutKeys,
                                                         config.version);
    // The upgrade version is handed on only when the config sets one; otherwise the machine keeps
    // its version after firmware is installed.
    if (config.versionAfterUpgrade)
        simulator->m_machine->SetVersionAfterUpgrade(*config.versionAfterUpgrade);
    simulator->m_line = std::make_shared<VexaLine>(simulator->m_machine, simulator->m_bootLoader,
                                                   simulator->m_faults, simulator->m_record);
    // The library attaches the device with the line as its handler, and only then is the device
    // given back to the line, so each holds the other once AttachTo returns.
    simulator->m_device = library.Attach(config.serialNumber, config.description, simulator->m_line);
    simulator->m_line->Connect(simulator->m_device);
    return simulator;
}

bool VexaSimulator::WriteSvg(const std::string& path) const
{
    return VexaCutSvg::WriteFile(m_record->Cuts(), path);
}
