/*
 * Drives SimulationCommands, which parses one text line per Execute call against a table of
 * commands and answers "ok" or a text starting with "error ". It acts on a FakeBus and a
 * DriverFactory that the test also holds. The tests feed malformed lines, and names with NUL,
 * control or non-ASCII bytes, and then ask the factory whether any driver was scripted. They also
 * run plug, unplug and fake-driver lines, and extend the table with Add.
 */
#include "shared/devices/DriverFactory.h"
#include "platform/fake/FakeBus.h"
#include "mac/simulation/SimulatedDriver.h"
#include "mac/simulation/SimulationCommands.h"

#include <gtest/gtest.h>

namespace {

// m_bus and m_factory are declared before m_commands, so they are built first, since members are
// initialized in declaration order and m_commands takes both.
class SimulationCommandsTest : public testing::Test {
protected:
    std::shared_ptr<FakeBus> m_bus = FakeBus::Create();
    std::shared_ptr<DriverFactory> m_factory = std::make_shared<DriverFactory>();
    SimulationCommands m_commands{m_bus, m_factory};
};

TEST_F(SimulationCommandsTest, MalformedLinesAreRefusedWithoutEffect)
{
    for (const char* line : {"", "   ", "plug", "plug usb", "plug usb 20d3 000c", "plug usb zz 000c S",
                             "plug usb 20d3 10000 S", "plug usb -1 000c S", "plug usb 20d3 000c S extra",
                             "unplug usb", "unplug usb NOPE", "fake-driver", "fake-driver toaster",
                             "fake-driver mirava fail-open", "fake-driver mirava fail-open 0",
                             "fake-driver vexa version 1", "fake-driver vexa version 1 256", "fake-driver vexa bogus",
                             "explode now"}) {
        // rfind at position 0 only tests whether the answer begins with "error ".
        EXPECT_EQ(m_commands.Execute(line).rfind("error ", 0), 0u) << '"' << line << '"';
    }
    // A null driver from the factory shows that none of the refused fake-driver lines scripted a
    // Mirava driver.
    EXPECT_EQ(m_factory->Create(Device::Mirava, "x"), nullptr);
}

TEST_F(SimulationCommandsTest, NamesWithNulOrControlBytesAreRefused)
{
    // The first line is built with an explicit length of 22, so its embedded NUL stays part of it.
    // A 127-character serial is refused, while the 126-character one below is accepted, which puts
    // the limit between them.
    for (const std::string& line :
         {std::string("plug usb 20d3 000c S\0N", 22), std::string("plug usb 20d3 000c S\x01N"),
          std::string("plug usb 20d3 000c S\x1b[2J"), std::string("plug usb 20d3 000c S\x7f"),
          std::string("plug usb 20d3 000c \xc3\xa9"), "plug usb 20d3 000c " + std::string(127, 'S'),
          std::string("unplug usb S\0"), std::string("fake-driver mirava version-text 1\b2")}) {
        EXPECT_EQ(m_commands.Execute(line).rfind("error ", 0), 0u) << '"' << line << '"';
    }
    EXPECT_EQ(m_factory->Create(Device::Mirava, "x"), nullptr);
    EXPECT_EQ(m_commands.Execute("plug usb 20d3 000c " + std::string(126, 'S')), "ok");
    EXPECT_EQ(m_commands.Execute("plug usb 20d3 000c S\t"), "ok") << "a tab separates words like a blank";
}

TEST_F(SimulationCommandsTest, PlugsUnplugsAndScriptsDrivers)
{
    EXPECT_EQ(m_commands.Execute("plug usb 20d3 000c S1"), "ok");
    // While S1 is plugged, a second plug with the same serial is refused. Once it is unplugged, a
    // second unplug fails, and the serial can be plugged again.
    EXPECT_EQ(m_commands.Execute("plug usb 20d3 000c S1").rfind("error ", 0), 0u);  // serial in use
    EXPECT_EQ(m_commands.Execute("unplug usb S1"), "ok");
    EXPECT_EQ(m_commands.Execute("unplug usb S1").rfind("error ", 0), 0u);
    EXPECT_EQ(m_commands.Execute("plug usb 20d3 000c S1"), "ok");

    // Scripts version 2.7 and one failed open for Brask drivers, so the first Open below returns
    // false and the second true.
    EXPECT_EQ(m_commands.Execute("fake-driver brask version 2 7 open-failures 1"), "ok");
    // dynamic_pointer_cast yields null unless the factory now hands out a SimulatedDriver;
    // ASSERT_TRUE stops the test before the calls dereference it.
    const auto driver = std::dynamic_pointer_cast<SimulatedDriver>(m_factory->Create(Device::Brask, "id"));
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->GetDeviceType(), Device::Brask);
    EXPECT_EQ(driver->GetMajorVersion(), 2);
    EXPECT_EQ(driver->GetMinorVersion(), 7);
    EXPECT_FALSE(driver->Open());
    EXPECT_TRUE(driver->Open());
}

TEST_F(SimulationCommandsTest, TableTakesNewCommands)
{
    // The new entry is keyed by two words and receives the remaining words as Arguments; adding it
    // leaves the existing "plug usb" entry working.
    m_commands.Add("plug vexa", [](const SimulationCommands::Arguments& a) {
        return a.size() == 1 ? "ok" : "error usage";
    });
    EXPECT_EQ(m_commands.Execute("plug vexa model"), "ok");
    EXPECT_EQ(m_commands.Execute("plug usb 20d3 0009 S"), "ok");
}

}  // namespace
