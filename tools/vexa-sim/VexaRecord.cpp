/*
 * Keeps the Vexa cutter's own findings (acknowledged firmware payloads, undecipherable cuts,
 * garbled bytes) next to the shared record of its base class, changing them only through Update
 * and reading them only through Read.
 */
#include "VexaRecord.h"

void VexaRecord::AddFirmwareRecord(const Bytes& payload)
{
    Update([&] { m_firmwareRecords.push_back(payload); });
}

void VexaRecord::CountUndecipherableCut()
{
    Update([&] { ++m_undecipherableCuts; });
}

void VexaRecord::CountGarbledBytes(size_t count)
{
    Update([&] { m_garbledBytes += count; });
}

std::vector<VexaRecord::Bytes> VexaRecord::FirmwareRecords() const
{
    return Read(m_firmwareRecords);
}

int VexaRecord::UndecipherableCuts() const
{
    return Read(m_undecipherableCuts);
}

size_t VexaRecord::GarbledBytes() const
{
    return Read(m_garbledBytes);
}

void VexaRecord::Clear()
{
    // ClearShared runs in the same Update call as the Vexa fields are reset, so the base's part
    // and these counts are emptied together.
    Update([&] {
        ClearShared();
        m_firmwareRecords.clear();
        m_undecipherableCuts = 0;
        m_garbledBytes = 0;
    });
}
