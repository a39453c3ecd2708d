/*
 * Runs each watch's handlers on its own RunLoopThread: the starting snapshot first, then the
 * arrivals and departures the bus posts, in posting order.
 */
#include "platform/fake/FakeDeviceWatch.h"

FakeDeviceWatch::FakeDeviceWatch(std::vector<UsbDeviceInfo> present, DeviceWatchHandlers handlers,
                                 std::function<void()> onStop)
    : m_handlers(std::move(handlers)), m_onStop(std::move(onStop))
{
    m_thread = std::make_unique<RunLoopThread>([this, present = std::move(present)](RunLoop& loop) {
        // Skipped when the watch was destroyed before its thread got here.
        if (!present.empty() && m_handlers.arrived && !loop.Stopped())
            m_handlers.arrived(present);
        loop.Run();
    });
}

FakeDeviceWatch::~FakeDeviceWatch()
{
    // Unregisters from the bus first, so no post arrives while the thread is being stopped and
    // joined.
    if (m_onStop)
        m_onStop();
    m_thread.reset();
}

void FakeDeviceWatch::PostArrival(const UsbDeviceInfo& unit)
{
    if (m_handlers.arrived)
        m_thread->Loop()->Post([this, unit] { m_handlers.arrived({unit}); });
}

void FakeDeviceWatch::PostDeparture(const UsbDeviceInfo& unit)
{
    if (m_handlers.departed)
        m_thread->Loop()->Post([this, unit] { m_handlers.departed({unit}); });
}
