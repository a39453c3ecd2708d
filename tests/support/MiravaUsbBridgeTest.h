#pragma once

#include "Announcement.h"
#include "OpenSslReference.h"
#include "ServicedBridgeTest.h"
#include "ServiceSimulator.h"
#include "SessionClient.h"
#include "SimulatedBridge.h"
#include "SimulationControlClient.h"
#include "TestPaths.h"
#include "WaitUntil.h"
#include "WandraMessages.h"

#include "shared/common/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// The daemon as the design client starts it, on the simulated web service, with protocol time
// scaled down, a logged-in client, and the print-and-cut machine's USB units (serial and HID)
// simulated: what the end-to-end tests of those units share. The client's view is kept apart by
// kind: announcements, and the bodies the machine under test sent (a unit plugged again may get
// another index).
class MiravaUsbBridgeTest : public LoggedInBridgeTest {
protected:
    using Bytes = clientframing::Bytes;

    static constexpr uint8_t kSerialType = Announcement::kPrintAndCutType;
    static constexpr uint8_t kHidType = 3;

    // What came from the bridge while a test waited for something.
    struct Seen {
        uint8_t index = 0;  // the machine's
        std::vector<Announcement> announcements;
        std::vector<Bytes> machineBodies;  // bodies of the machine, without the index byte

        bool Added(uint8_t type) const
        {
            for (const Announcement& a : announcements)
                if (a.IsAddedAt(index, type))
                    return true;
            return false;
        }
        bool Removed() const
        {
            for (const Announcement& a : announcements)
                if (a.kind == Announcement::Kind::Removed && a.deviceIndex == index)
                    return true;
            return false;
        }
        // The last 'D' announcement of the machine.
        const Announcement* LastAdded() const
        {
            for (auto a = announcements.rbegin(); a != announcements.rend(); ++a)
                if (a->kind == Announcement::Kind::Added && a->deviceIndex == index)
                    return &*a;
            return nullptr;
        }
        bool HasBody(const Bytes& padded) const
        {
            for (const Bytes& body : machineBodies)
                if (body == padded)
                    return true;
            return false;
        }
        std::string Describe() const
        {
            std::string text;
            for (const Announcement& a : announcements)
                text += "[" + a.Describe() + "] ";
            for (const Bytes& body : machineBodies)
                text += "<" + clientframing::Hex(body) + "> ";
            return text;
        }
    };

    // A view of what comes for the machine under test.
    Seen Watch() const
    {
        Seen seen;
        seen.index = m_index;
        return seen;
    }

    // Reads until `enough` holds; false when a frame did not come in time first.
    bool ReadUntil(Seen& seen, const std::function<bool(const Seen&)>& enough)
    {
        while (!enough(seen)) {
            const auto body = m_client.NextBody();
            if (!body)
                return false;
            Take(*body, seen);
        }
        return true;
    }

    // The next body the machine sent; announcements read meanwhile go to `seen`.
    std::optional<Bytes> NextMachineBody(Seen& seen)
    {
        const size_t before = seen.machineBodies.size();
        if (!ReadUntil(seen, [before](const Seen& s) { return s.machineBodies.size() > before; }))
            return std::nullopt;
        return seen.machineBodies.back();
    }

    // The machine's next bodies must be these, in this order (before the session's padding).
    void ExpectMachineBodies(const std::vector<Bytes>& expected, Seen& seen)
    {
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto body = NextMachineBody(seen);
            ASSERT_TRUE(body) << "body " << i << " (" << clientframing::Hex(expected[i]) << ") did not come; "
                              << seen.Describe();
            EXPECT_EQ(clientframing::Hex(*body), clientframing::Hex(Padded(expected[i]))) << "body " << i;
        }
    }

    // A machine body as it arrives: zero-padded to whole blocks with the index byte taken off.
    Bytes Padded(const Bytes& body) const
    {
        Bytes withIndex{m_index};
        withIndex.insert(withIndex.end(), body.begin(), body.end());
        withIndex = m_client.Padded(withIndex);
        return Bytes(withIndex.begin() + 1, withIndex.end());
    }

    // Plugs a unit, waits for its announcement and makes it the machine under test; the announcement.
    Announcement Plug(const std::string& command, uint8_t type)
    {
        EXPECT_EQ(m_control.Command(command), "ok");
        Seen seen = Watch();
        const auto added = [type](const Announcement& a) { return a.kind == Announcement::Kind::Added && a.type == type; };
        EXPECT_TRUE(ReadUntil(seen, [&](const Seen& s) {
            return std::any_of(s.announcements.begin(), s.announcements.end(), added);
        })) << seen.Describe();
        const auto found = std::find_if(seen.announcements.begin(), seen.announcements.end(), added);
        if (found == seen.announcements.end())
            return {};
        m_index = found->deviceIndex;
        return *found;
    }

    void SendToMachine(const Bytes& payload) { ASSERT_TRUE(m_client.SendToDevice(m_index, payload)); }

    // The bridge still serves its client: an encrypted ping is answered.
    void ExpectBridgeAnswers()
    {
        EXPECT_EQ(m_bridge.Process().WaitExit(std::chrono::milliseconds(0)), std::nullopt);
        EXPECT_TRUE(m_client.WaitForDispatch());
    }

    // The lines of a control command answered "ok N" and N lines.
    std::vector<std::string> Lines(const std::string& command)
    {
        std::string status;
        auto lines = m_control.CommandLines(command, status);
        EXPECT_EQ(status.rfind("ok ", 0), 0u) << command << ": " << status;
        return lines;
    }

    // The simulator's record once it holds `expected`, or as it stands when the frame time-out has
    // passed: the bridge may answer the client before the machine has read what it wrote.
    std::vector<std::string> LinesOnceEqual(const std::string& command, const std::vector<std::string>& expected)
    {
        std::vector<std::string> lines;
        WaitUntil(
            [&] {
                lines = Lines(command);
                return lines == expected;
            },
            kFrameTimeout, std::chrono::milliseconds(10));
        return lines;
    }

    std::string LocalPath(const std::string& name) const { return m_bridge.Dir() + "/" + name; }

    std::string WriteLocal(const std::string& name, const Bytes& content) const
    {
        const std::string path = LocalPath(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                    static_cast<std::streamsize>(content.size()));
        return path;
    }

    // Bytes from a seeded generator: no period a dropped or shifted packet could hide in.
    static Bytes Content(size_t length, unsigned seed)
    {
        std::mt19937 generator(seed);
        Bytes content(length);
        for (auto& byte : content)
            byte = static_cast<uint8_t>(generator());
        return content;
    }

    // How `mirava-files` lists a file: its size and SHA-256.
    static std::string SizeAndHash(const Bytes& content)
    {
        std::ostringstream hex;
        for (const uint8_t byte : reference::Sha256(content))
            hex << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
        return std::to_string(content.size()) + " " + hex.str();
    }

    // The file's line in `mirava-files` of the unit ("serial" or "hid"), without its name.
    std::string StoredFile(const std::string& name, const std::string& unit)
    {
        for (const std::string& line : Lines("mirava-files " + unit))
            if (line.rfind(name + " ", 0) == 0)
                return line.substr(name.size() + 1);
        return "missing";
    }

    // A transfer's answer, as the client tool reads it.
    static WandraMessages::Answer ReadAnswer(const Bytes& body)
    {
        return WandraMessages::Read(body.data(), body.size(), true);
    }

    // Reads a transfer's bodies up to its final answer (progress reports are skipped); the answer.
    std::optional<WandraMessages::Answer> TransferAnswer(Seen& seen)
    {
        using Kind = WandraMessages::Answer::Kind;
        for (auto body = NextMachineBody(seen); body; body = NextMachineBody(seen)) {
            const auto answer = ReadAnswer(*body);
            if (answer.kind != Kind::Progress)
                return answer;
        }
        return std::nullopt;
    }

    uint8_t m_index = 0;

private:
    static void Take(const Bytes& body, Seen& seen)
    {
        if (body.empty())
            return;
        if (body[0] == 0xFF) {
            if (const auto announcement = Announcement::Parse(body.data(), body.size(), true))
                seen.announcements.push_back(*announcement);
            return;
        }
        if (body[0] == seen.index)
            seen.machineBodies.emplace_back(body.begin() + 1, body.end());
    }
};
