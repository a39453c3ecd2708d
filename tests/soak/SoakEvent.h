#pragma once

#include "Announcement.h"
#include "ClientFraming.h"

#include <cstdint>
#include <optional>

// One body the bridge sent to the client, sorted: a machine announcement, or what a machine sent
// (the device index apart, the session's zero padding still on).
struct SoakEvent {
    std::optional<Announcement> announcement;
    uint8_t index = 0;
    clientframing::Bytes body;
};
