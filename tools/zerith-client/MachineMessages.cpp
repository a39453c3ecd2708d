/*
 * Builds the byte bodies of machine messages: length-prefixed commands for drawing and firmware
 * images, the print-and-cut draw with its two 32-bit words, fixed short packets for job control,
 * and the two-byte and three-byte bridge commands that bracket a firmware upgrade. The builders
 * that take variable-length input return nothing rather than a body the bridge could refuse.
 */
#include "MachineMessages.h"

namespace {
constexpr uint8_t kDraw = 0x40;
constexpr uint32_t kPrintAndCutDraw = 72;
constexpr uint8_t kFirmwareImage = 0x55;
constexpr uint8_t kPause = 0x66;
constexpr uint8_t kResume = 0x67;
constexpr uint8_t kStop = 0x22;
constexpr uint8_t kBridgeCommand = 0x01;
constexpr uint8_t kLock = 0xEE;
constexpr uint8_t kUnlock = 0xEF;

MachineMessages::Bytes ShortPacket(uint8_t command)
{
    // A machine packet: its count byte, then the command and three zero bytes.
    return {0x04, command, 0x00, 0x00, 0x00};
}
}  // namespace

// Writes 0x00, then the command, then the length low byte first. For a length of 300 the four
// length bytes are 0x2C 0x01 0x00 0x00, followed by the 300 data bytes, so the body is 306 bytes.
std::optional<MachineMessages::Bytes> MachineMessages::LengthPrefixed(uint8_t command, const uint8_t* data,
                                                                      size_t length)
{
    if (length > kMaxBodyLength - 7)
        return std::nullopt;
    Bytes body;
    body.reserve(6 + length);
    body.push_back(0x00);
    body.push_back(command);
    for (int shift = 0; shift < 32; shift += 8)
        body.push_back(static_cast<uint8_t>(length >> shift));
    body.insert(body.end(), data, data + length);
    return body;
}

std::optional<MachineMessages::Bytes> MachineMessages::Draw(const std::string& pathText)
{
    return LengthPrefixed(kDraw, reinterpret_cast<const uint8_t*>(pathText.data()), pathText.size());
}

std::optional<MachineMessages::Bytes> MachineMessages::PrintAndCutDraw(const std::string& pathText)
{
    // The 8-byte header is two 32-bit words, each written low byte first: kPrintAndCutDraw, then
    // the text's size.
    if (pathText.size() > kMaxBodyLength - 9)
        return std::nullopt;
    Bytes body;
    body.reserve(8 + pathText.size());
    for (const uint32_t word : {kPrintAndCutDraw, static_cast<uint32_t>(pathText.size())})
        for (int shift = 0; shift < 32; shift += 8)
            body.push_back(static_cast<uint8_t>(word >> shift));
    body.insert(body.end(), pathText.begin(), pathText.end());
    return body;
}

MachineMessages::Bytes MachineMessages::Pause() { return ShortPacket(kPause); }
MachineMessages::Bytes MachineMessages::Resume() { return ShortPacket(kResume); }
MachineMessages::Bytes MachineMessages::Stop() { return ShortPacket(kStop); }
MachineMessages::Bytes MachineMessages::FirmwareLock() { return {kBridgeCommand, kLock}; }

std::optional<MachineMessages::Bytes> MachineMessages::FirmwareImage(const Bytes& image)
{
    return LengthPrefixed(kFirmwareImage, image.data(), image.size());
}

MachineMessages::Bytes MachineMessages::FirmwareUnlock(bool secureAgain)
{
    return {kBridgeCommand, kUnlock, static_cast<uint8_t>(secureAgain ? 1 : 0)};
}
