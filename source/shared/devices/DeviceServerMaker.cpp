/*
 * Holds one process-wide maker of web-service clients under a mutex, and copies it out so the
 * maker runs without the lock held.
 */
#include "shared/devices/DeviceServerMaker.h"

#include <mutex>

namespace {
std::mutex g_makerMutex;
DeviceServerMaker g_maker;
}  // namespace

void InstallDeviceServerMaker(DeviceServerMaker maker)
{
    std::lock_guard<std::mutex> lock(g_makerMutex);
    g_maker = std::move(maker);
}

std::shared_ptr<MacServer> MakeDeviceServer()
{
    DeviceServerMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_makerMutex);
        maker = g_maker;
    }
    return maker ? maker() : nullptr;
}
