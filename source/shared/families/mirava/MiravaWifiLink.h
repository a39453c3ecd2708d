#pragma once

#include "shared/families/mirava/MiravaLink.h"

#include <memory>
#include <string>

// The print-and-cut machine's Wi-Fi connections.
class MiravaWifiLink : public MiravaLink {
public:
    // Status 1 connected, 2 failed or not idle, 3 timed out; version: the control answer without its
    // first character, empty if none.
    static std::shared_ptr<MiravaWifiLink> Open(unsigned long address, int* status, std::string* version);
};
