/*
 * Soaks a file-transfer machine: for each of its plug links a round puts a file, gets it back,
 * unplugs, and plugs over the next link. The content comes from a seed, so each check regenerates
 * it instead of keeping it. A put writes the content locally, sends the put at the machine's
 * index, and then requires the machine's file listing to show the expected size and SHA-256. A get
 * removes the local copy, asks for the file, and compares the bytes it receives with the
 * regenerated content. TakeAnswer ends either step on the bridge's answer to this machine.
 */
#include "SoakTransferUnit.h"

#include "OpenSslReference.h"
#include "WandraMessages.h"

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using Bytes = clientframing::Bytes;

// Bytes from a seeded generator, of a length of its own: no period a dropped, repeated or shifted
// packet could hide in, and no two rounds alike.
Bytes Content(unsigned seed)
{
    // The length falls between 20000 and 59999 bytes.
    std::mt19937 generator(seed);
    Bytes content(20000 + generator() % 40000);
    for (auto& byte : content)
        byte = static_cast<uint8_t>(generator());
    return content;
}

// How the simulated machines list a file: its size and SHA-256.
std::string SizeAndHash(const Bytes& content)
{
    std::string hex;
    for (const uint8_t byte : reference::Sha256(content)) {
        // Lowercase hex, two characters per byte, high nibble first.
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return std::to_string(content.size()) + " " + hex;
}

bool WriteFile(const std::string& path, const Bytes& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    // The stream's state after the write: false when the file could not be opened or written.
    return static_cast<bool>(file);
}

}  // namespace

std::vector<SoakStep> SoakTransferUnit::Round(int round)
{
    const std::string remote = "soak.bin";
    const std::string local = m_bench.LocalPath(m_profile.name + "-put.bin");
    const std::string back = m_bench.LocalPath(m_profile.name + "-got.bin");
    std::vector<SoakStep> steps;
    const int links = static_cast<int>(m_profile.plugCommands.size());
    for (int link = 0; link < links; ++link) {
        // Seeds differ for every link and round: with two links, round 3 uses 6 and 7, round 4
        // uses 8 and 9.
        const unsigned seed = static_cast<unsigned>(round * links + link);
        const std::string& plug = m_profile.plugCommands[static_cast<size_t>(link)];
        steps.push_back(PutStep(plug, remote, local, seed));
        steps.push_back(GetStep(plug, remote, back, seed));
        steps.push_back(UnplugStep());
        // The plug wraps to the first link: with two links, link 0 is followed by plug 1 and link
        // 1 by plug 0, so the round ends on the link the next one starts with.
        steps.push_back(PlugStep((link + 1) % links));
    }
    return steps;
}

SoakStep SoakTransferUnit::PutStep(const std::string& link, const std::string& remote, const std::string& local,
                                   unsigned seed)
{
    SoakStep step;
    step.kind = "put";
    step.detail = link;
    step.begin = [this, remote, local, seed](std::string& why) {
        const auto message = WandraMessages::Put(remote, local);
        if (!WriteFile(local, Content(seed)) || !message) {
            why = "the put could not be prepared";
            return false;
        }
        if (m_bench.Client().SendToDevice(static_cast<uint8_t>(m_index), *message))
            return true;
        why = "the put could not be sent";
        return false;
    };
    step.take = [this](const SoakEvent& event, std::string& why) { return TakeAnswer(event, why); };
    step.verify = [this, remote, seed](std::string& why) {
        std::vector<std::string> files;
        // The expected line is the remote name, the size and the hash, e.g. "soak.bin 31234 "
        // followed by the hex.
        if (!m_bench.Lines(m_profile.filesCommand, files, why))
            return false;
        const std::string expected = remote + " " + SizeAndHash(Content(seed));
        for (const std::string& line : files)
            if (line == expected)
                return true;
        why = "the machine does not hold " + expected;
        return false;
    };
    return step;
}

SoakStep SoakTransferUnit::GetStep(const std::string& link, const std::string& remote, const std::string& back,
                                   unsigned seed)
{
    SoakStep step;
    step.kind = "get";
    step.detail = link;
    step.begin = [this, remote, back](std::string& why) {
        std::error_code ignored;
        // An earlier round's copy is removed first, so a get that writes nothing cannot pass the
        // verification.
        std::filesystem::remove(back, ignored);
        const auto message = WandraMessages::Get(remote, back);
        if (message && m_bench.Client().SendToDevice(static_cast<uint8_t>(m_index), *message))
            return true;
        why = "the get could not be sent";
        return false;
    };
    step.take = [this](const SoakEvent& event, std::string& why) { return TakeAnswer(event, why); };
    step.verify = [back, seed](std::string& why) {
        const Bytes got = reference::ReadFileBytes(back);
        // The reason gives both sizes, so a shortened or lengthened transfer shows at once.
        if (got == Content(seed))
            return true;
        why = "the file came back different (" + std::to_string(got.size()) + " bytes of " +
              std::to_string(Content(seed).size()) + ")";
        return false;
    };
    return step;
}

SoakStep::Outcome SoakTransferUnit::TakeAnswer(const SoakEvent& event, std::string& why) const
{
    using Kind = WandraMessages::Answer::Kind;
    // Announcements, other machines' bodies and empty bodies leave the step waiting.
    if (!Mine(event) || event.body.empty())
        return SoakStep::Outcome::Waiting;
    const auto answer = WandraMessages::Read(event.body.data(), event.body.size(), true);
    switch (answer.kind) {
    case Kind::Done:
        return SoakStep::Outcome::Succeeded;
    case Kind::Failed:
    case Kind::NoAnswer:
        why = "the bridge answered " + answer.Describe();
        return SoakStep::Outcome::Failed;
    // Any other answer kind leaves the step waiting for the final one.
    default:
        return SoakStep::Outcome::Waiting;
    }
}

bool SoakTransferUnit::Plug(int variant, std::string& why)
{
    // at() throws std::out_of_range for a variant beyond the machine's links.
    return Command(m_profile.plugCommands.at(static_cast<size_t>(variant)), why);
}

bool SoakTransferUnit::Unplug(std::string& why) { return Command(m_profile.unplugCommand, why); }
