// Feeds arbitrary client bytes through the framer, in reads of varying size, and dispatches every
// message it queues, as the main loop would. No link exists, so replies are dropped.
#include "shared/link/AirLink.h"
#include "shared/messages/MessageHandler.h"
#include "TestHandlerParts.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const bool startedFromSync = (data[0] & 0x01) != 0;
    // Read sizes from 1 byte to the link's receive capacity, as the link delivers them.
    const size_t readSize = 1 + ((static_cast<size_t>(data[1]) << 8) | data[2]) % AirLink::kReceiveCapacity;
    data += 3;
    size -= 3;

    auto handler = MakeTestHandler(startedFromSync);
    handler->StartDevices();
    for (size_t at = 0; at < size && !handler->Stopped(); at += readSize) {
        const size_t length = size - at < readSize ? size - at : readSize;
        handler->ProcessReceiveBuffer(data + at, static_cast<int>(length));
        while (auto message = handler->TakeMessage())
            handler->ProcessMessage(message->Data(), message->Length(), message->Internal());
    }
    handler->Shutdown();
    return 0;
}
