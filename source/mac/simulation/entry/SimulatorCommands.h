#pragma once

#include "mac/simulation/SimulationCommands.h"

#include "CutCommand.h"
#include "FileStore.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What the control-channel commands of the simulated machines share: their answers, the checks of
// their arguments, and how they enter the mode's command table.
//
// This file is built into the bridge program only, beside the simulators it answers for.
namespace simulatorcommands {

using Arguments = SimulationCommands::Arguments;

extern const std::string kOk;
std::string Error(const std::string& why);

// A decimal number from 0 to max, at most six digits.
bool ParseNumber(const std::string& text, long max, long& value);
// One argument: a count from 0 to 999999.
bool ParseCount(const Arguments& arguments, int& count);
// One argument: "on" or "off".
bool ParseSwitch(const Arguments& arguments, bool& on);
// One argument: an absolute path. A relative one would depend on the bridge's working folder.
bool IsAbsolutePath(const Arguments& arguments);

// "ok N", then N lines "TYPE X Y secure|plain" of the cut commands a cutter received, in order
// (secure: inside the secure envelope).
std::string CutsAnswer(const std::vector<CutCommand>& cuts);

// "ok N", then N lines "NAME SIZE SHA256" of the files a machine holds.
std::string FilesAnswer(const std::vector<FileStore::Entry>& files);

// The answer to COMMAND (no arguments): the cut record of the current or last cutter, or `none`
// as the error when no cutter was plugged.
template <class Cutter>
std::string CutRecordAnswer(const std::string& command, const Arguments& arguments,
                            const std::shared_ptr<Cutter>& cutter, const std::string& none)
{
    if (!arguments.empty())
        return Error("usage: " + command);
    if (!cutter)
        return Error(none);
    return CutsAnswer(cutter->Record().Cuts());
}

// The answer to COMMAND PATH: the cutter's recorded cut commands drawn into an SVG file. The
// channel only takes its owner's commands, so the path is the owner's choice.
template <class Cutter>
std::string CutSvgAnswer(const std::string& command, const Arguments& arguments, const std::shared_ptr<Cutter>& cutter,
                         const std::string& none)
{
    if (!IsAbsolutePath(arguments))
        return Error("usage: " + command + " ABSOLUTE-PATH");
    if (!cutter)
        return Error(none);
    return cutter->WriteSvg(arguments[0]) ? kOk : Error("cannot write " + arguments[0]);
}

template <class Owner>
using Handler = std::string (Owner::*)(const Arguments&);

// Enters each named member of the owner into the table; the table's commands keep the owner.
template <class Owner>
void AddAll(SimulationCommands& table, const std::shared_ptr<Owner>& owner,
            std::initializer_list<std::pair<const char*, Handler<Owner>>> entries)
{
    for (const auto& entry : entries) {
        const Handler<Owner> handler = entry.second;
        table.Add(entry.first, [owner, handler](const Arguments& arguments) { return ((*owner).*handler)(arguments); });
    }
}

}  // namespace simulatorcommands
