/*
 * Turns one platform USB or HID watch's arrival and departure batches into calls of the added and
 * removed reporters, each carrying the row's identifier and type. Start installs handlers that
 * call Arrived and Departed and capture this, so the watch must be destroyed (Stop, also run by
 * the destructor) before this object goes. Rows of one group share an atomic guard through
 * GuardHold, so an arrival on one watch is dropped while another watch of the group is mid-report.
 */
#include "mac/detection/FamilyWatch.h"

#include "platform/HidWatchService.h"
#include "platform/Platform.h"
#include "platform/UsbDeviceAccess.h"
#include "platform/UsbWatchService.h"

namespace {

// Holds a family's arrival guard for the length of one report; a guard already held means the
// family's other watch is reporting, and the arrival is dropped.
class GuardHold {
public:
    // Held when there is no guard, or when exchange finds the guard false and sets it; a guard
    // already true leaves m_held false.
    explicit GuardHold(std::atomic<bool>* guard) : m_guard(guard), m_held(!guard || !guard->exchange(true)) {}
    ~GuardHold()
    {
        // Only the holder clears the guard, so a dropped report never releases another watch's
        // hold.
        if (m_guard && m_held)
            *m_guard = false;
    }
    bool Held() const { return m_held; }

private:
    std::atomic<bool>* m_guard;
    bool m_held;
};

}  // namespace

FamilyWatch::FamilyWatch(const FamilyWatchSpec& spec, Reporter added, Reporter removed)
    : m_spec(spec), m_added(std::move(added)), m_removed(std::move(removed))
{
}

FamilyWatch::~FamilyWatch() { Stop(); }

void FamilyWatch::Start()
{
    // A running watch makes Start a no-op; without the wanted service m_watch stays null and
    // nothing is watched.
    if (m_watch)
        return;
    DeviceWatchHandlers handlers;
    handlers.arrived = [this](const std::vector<UsbDeviceInfo>& units) { Arrived(units); };
    handlers.departed = [this](const std::vector<UsbDeviceInfo>& units) { Departed(units); };
    if (m_spec.watch.hid) {
        if (auto service = Platform::Get<HidWatchService>())
            m_watch = service->StartHidWatch(kMakerVendorId, m_spec.watch.productId, std::move(handlers));
    } else if (auto service = Platform::Get<UsbWatchService>()) {
        m_watch = service->StartUsbWatch(kMakerVendorId, m_spec.watch.productId, std::move(handlers));
    }
    if (m_watch)
        m_loop = m_watch->Loop();
}

void FamilyWatch::Stop() { m_watch.reset(); }

std::shared_ptr<RunLoop> FamilyWatch::Loop() const { return m_loop; }

bool FamilyWatch::PassesOpenCheck(const UsbDeviceInfo& unit) const
{
    if (unit.vendorId != kMakerVendorId || unit.productId != m_spec.watch.productId)
        return false;
    auto access = Platform::Get<UsbDeviceAccess>();
    if (!access)
        return false;
    // A unit another client holds (its serial driver, or another program) is still the machine.
    return access->TryOpenExclusive(unit) != UsbOpenResult::Failed;
}

void FamilyWatch::Arrived(const std::vector<UsbDeviceInfo>& units)
{
    if (m_spec.watch.hid) {
        // The HID manager calls back once per device.
        for (size_t i = 0; i < units.size(); ++i) {
            // One hold per device: with a batch of 3 and a free guard, each iteration takes and
            // releases it, giving 3 reports.
            GuardHold hold(m_spec.guard);
            if (hold.Held())
                m_added(m_spec.watch.identifier, m_spec.watch.type);
        }
        return;
    }
    // Guarded USB rows take the guard once for the whole batch and skip the open check; if it is
    // taken, the entire batch is dropped.
    if (m_spec.guard) {
        GuardHold hold(m_spec.guard);
        if (!hold.Held())
            return;
        for (size_t i = 0; i < units.size(); ++i)
            m_added(m_spec.watch.identifier, m_spec.watch.type);
        return;
    }
    for (const auto& unit : units)
        if (!m_spec.watch.openCheck || PassesOpenCheck(unit))
            m_added(m_spec.watch.identifier, m_spec.watch.type);
}

void FamilyWatch::Departed(const std::vector<UsbDeviceInfo>& units)
{
    if (units.empty())
        return;
    // With departureOncePerBatch a batch of 2 gives one removed report; HID rows always report
    // once per unit.
    if (!m_spec.watch.hid && m_spec.watch.departureOncePerBatch) {
        m_removed(m_spec.watch.identifier, m_spec.watch.type);
        return;
    }
    for (size_t i = 0; i < units.size(); ++i)
        m_removed(m_spec.watch.identifier, m_spec.watch.type);
}
