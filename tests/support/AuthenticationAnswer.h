#pragma once

#include "ClientFraming.h"

// The bridge's authentication answer frame around a block wrapped with the key blob's wrapping key
// (bytes 0-31) and IV (bytes 32-47), as a client expects it.
clientframing::Bytes AuthenticationAnswerFor(const clientframing::Bytes& blob, const clientframing::Bytes& block);
