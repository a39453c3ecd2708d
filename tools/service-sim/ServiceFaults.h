#pragma once

#include <atomic>
#include <chrono>

// The fault the simulated service shows on every call until switched off.
enum class ServiceFault {
    None,
    Status500,         // a SOAP fault with HTTP status 500
    NoAnswer,          // the request is read, nothing is ever written back
    MissingElements,   // status 200 with a body that lacks the result element
    BridgeNumber255,   // the hello answers with bridge number 255
    ShortFirstKey,     // validateBridgeUser's first key is 32 bytes instead of a 128-byte RSA block
    Slow,              // the answer comes after the configured delay
    LongAnswer,        // 9000 bytes of white space come before the result element
    Garbled,           // status 200 with a body of binary junk: stray markup, NULs, broken UTF-8
};

class ServiceFaults {
public:
    void Set(ServiceFault fault, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
    {
        m_delayMs = delay.count();
        m_fault = fault;
    }
    ServiceFault Current() const { return m_fault; }
    std::chrono::milliseconds Delay() const
    {
        return m_fault == ServiceFault::Slow ? std::chrono::milliseconds(m_delayMs.load()) : std::chrono::milliseconds(0);
    }

    static const char* Name(ServiceFault fault);

private:
    std::atomic<ServiceFault> m_fault{ServiceFault::None};
    std::atomic<long long> m_delayMs{0};
};
