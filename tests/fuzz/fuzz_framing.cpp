// Feeds arbitrary client bytes through the framer, in reads of varying size, and dispatches every
// message it queues, as the main loop would. No link exists, so replies are dropped.
#include "mac/detection/MachineDetectors.h"
#include "shared/devices/DriverFactory.h"
#include "shared/messages/MessageHandler.h"
#include "shared/transport/FtdUSB.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool startedFromSync = (data[0] & 0x01) != 0;
    // Read sizes from 1 to 1024 bytes, as the link delivers them.
    const size_t readSize = 1 + (static_cast<size_t>(data[1]) * 4) % 1024;
    data += 2;
    size -= 2;

    auto handler = std::make_shared<MessageHandler>(startedFromSync, 0);
    handler->UseMachines(std::make_shared<DriverFactory>(), MakeMachineDetectors(std::make_shared<FtdUSB>()));
    handler->StartDevices();
    MessageHandler::SegmentList segments;
    for (size_t at = 0; at < size && !handler->Stopped(); at += readSize) {
        const size_t length = size - at < readSize ? size - at : readSize;
        segments.push_back(std::make_shared<BufferSegment>(data + at, static_cast<int>(length)));
        handler->ProcessReceiveBuffer(segments);
        while (auto message = handler->TakeMessage())
            handler->ProcessMessage(message->Data(), message->Length(), message->Internal());
    }
    handler->Shutdown();
    return 0;
}
