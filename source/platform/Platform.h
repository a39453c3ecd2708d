#pragma once

#include <memory>
#include <mutex>

// The process-wide register of operating-system services. Each service is an interface of our own
// (USB watch, HID access, serial lookup, FTDI library, HTTP client, ...). The program entry installs
// the Linux implementations; tests and simulators install fakes. Protocol code asks for the
// interface only and never sees which implementation stands behind it.
class Platform {
public:
    template <class Service>
    static std::shared_ptr<Service> Get()
    {
        std::lock_guard<std::mutex> lock(Slot<Service>::mutex);
        return Slot<Service>::service;
    }

    template <class Service>
    static void Install(std::shared_ptr<Service> service)
    {
        std::lock_guard<std::mutex> lock(Slot<Service>::mutex);
        Slot<Service>::service = std::move(service);
    }

private:
    template <class Service>
    struct Slot {
        static inline std::mutex mutex;
        static inline std::shared_ptr<Service> service;
    };
};

// Installs the Linux implementation of every platform service; called once by the program entry.
void InstallLinuxPlatform();
