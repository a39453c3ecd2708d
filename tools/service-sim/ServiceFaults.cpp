/*
 * Gives each ServiceFault a short text name. A value outside the enumeration falls through to
 * "unknown".
 */
#include "ServiceFaults.h"

const char* ServiceFaults::Name(ServiceFault fault)
{
    switch (fault) {
    case ServiceFault::None: return "none";
    case ServiceFault::Status500: return "status500";
    case ServiceFault::NoAnswer: return "no-answer";
    case ServiceFault::MissingElements: return "missing-elements";
    case ServiceFault::BridgeNumber255: return "bridge-255";
    case ServiceFault::ShortFirstKey: return "short-first-key";
    case ServiceFault::Slow: return "slow";
    case ServiceFault::LongAnswer: return "long-answer";
    case ServiceFault::Garbled: return "garbled";
    }
    return "unknown";
}
