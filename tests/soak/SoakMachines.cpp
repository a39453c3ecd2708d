#include "SoakMachines.h"

#include "MachineMessages.h"
#include "SoakCutter.h"
#include "SoakTransferUnit.h"
#include "SoakWifiCutter.h"

#include <string>

namespace {

using Bytes = clientframing::Bytes;

// The draw messages as the client tool builds them; the paths here are far below their bound.
Bytes CutterDraw(const std::string& path) { return *MachineMessages::Draw(path); }
Bytes MachineDraw(const std::string& path) { return *MachineMessages::PrintAndCutDraw(path); }

enum : int { kCutLine = 0, kMoveTo = 2, kLineStart = 3, kLineEnd = 4 };

std::string Cut(int type, int x, int y)
{
    return std::to_string(type) + " " + std::to_string(x) + " " + std::to_string(y) + " secure";
}

// The serial cutter closes a square with an overlap cut along its first side, then ends the line.
std::vector<std::string> SerialCutterSquare(int x, int y, int side)
{
    return {Cut(kMoveTo, x, y),          Cut(kLineStart, x, y),        Cut(kCutLine, x, y),
            Cut(kCutLine, x + side, y),  Cut(kCutLine, x + side, y + side), Cut(kCutLine, x, y + side),
            Cut(kCutLine, x, y),         Cut(kCutLine, x + side, y),   Cut(kLineEnd, x + side, y)};
}

// The later machines end the line with the overlap: one command along the first side. Coordinates
// are recorded times `unit`.
std::vector<std::string> OverlapEndedSquare(int x, int y, int side, int unit)
{
    x *= unit;
    y *= unit;
    side *= unit;
    return {Cut(kMoveTo, x, y),          Cut(kLineStart, x, y),            Cut(kCutLine, x, y),
            Cut(kCutLine, x + side, y),  Cut(kCutLine, x + side, y + side), Cut(kCutLine, x, y + side),
            Cut(kCutLine, x, y),         Cut(kLineEnd, x + side, y)};
}

constexpr uint8_t kSerialCutterModel = 20;
constexpr uint8_t kSecondGenerationHardware = 9;
// The network machine's number; the serial unit of product 3 tells another (1, or the one that says
// it has not told its version yet).
constexpr uint8_t kPrintAndCutNetworkHardware = 2;
constexpr uint8_t kPrintAndCutHidType = 3;

}  // namespace

std::vector<std::unique_ptr<SoakMachine>> AllSoakMachines(SoakBench& bench)
{
    const auto is = [](uint8_t wanted) { return [wanted](uint8_t hardware) { return hardware == wanted; }; };
    const auto thousandths = [](int x, int y, int side) { return OverlapEndedSquare(x, y, side, 1000); };
    std::vector<std::unique_ptr<SoakMachine>> machines;
    machines.push_back(std::make_unique<SoakCutter>(
        SoakCutter::Profile{"serial-cutter", Announcement::kSerialCutterType, is(kSerialCutterModel), "plug vexa 20 3 0",
                            "unplug vexa", "vexa-record", "", {}, CutterDraw, SerialCutterSquare},
        bench));
    machines.push_back(std::make_unique<SoakCutter>(
        SoakCutter::Profile{"second-generation-cutter", Announcement::kSerialCutterType, is(kSecondGenerationHardware),
                            "plug brask 3 7", "unplug brask", "brask-record", "", {}, CutterDraw,
                            [](int x, int y, int side) { return OverlapEndedSquare(x, y, side, 1); }},
        bench));
    machines.push_back(std::make_unique<SoakCutter>(
        SoakCutter::Profile{"print-and-cut-serial", Announcement::kPrintAndCutType,
                            [](uint8_t hardware) { return hardware != kPrintAndCutNetworkHardware; },
                            "plug mirava serial", "unplug mirava serial", "mirava-record serial",
                            "mirava-clear serial", {0x01, 0xAC, 0xFF},
                            MachineDraw, thousandths},
        bench));
    machines.push_back(std::make_unique<SoakWifiCutter>(
        SoakCutter::Profile{"print-and-cut-wifi", Announcement::kPrintAndCutType, is(kPrintAndCutNetworkHardware), "", "",
                            "", "", {}, MachineDraw, thousandths},
        bench));
    machines.push_back(std::make_unique<SoakTransferUnit>(
        SoakTransferUnit::Profile{"print-and-cut-hid", kPrintAndCutHidType, {"plug mirava hid"}, "unplug mirava hid",
                                  "mirava-files hid"},
        bench));
    machines.push_back(std::make_unique<SoakTransferUnit>(
        SoakTransferUnit::Profile{"handheld-designer", Announcement::kHandheldDesignerType,
                                  {"plug wandra cdc", "plug wandra hid"}, "unplug wandra", "wandra-files"},
        bench));
    return machines;
}
