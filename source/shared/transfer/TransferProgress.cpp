/*
 * Builds the nine-byte progress message: the 0xC0 marker, then position and total, each stored
 * lowest byte first.
 */
#include "shared/transfer/TransferProgress.h"

std::array<unsigned char, 9> TransferProgress::Message(uint32_t position, uint32_t total)
{
    std::array<unsigned char, 9> message{0xC0};
    for (int i = 0; i < 4; ++i) {
        message[1 + i] = static_cast<unsigned char>(position >> (8 * i));
        message[5 + i] = static_cast<unsigned char>(total >> (8 * i));
    }
    return message;
}
