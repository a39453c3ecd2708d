/*
 * Checks IsUsbInterfaceName against a table of names and verdicts. The accepted names have the
 * shape bus-port[.port…]:config.interface in plain decimal. Refused names include path pieces,
 * misplaced or doubled separators, whitespace, embedded NUL bytes, signs, hex, four-digit numbers
 * and more than seven port numbers.
 */
#include "mac/ZerithPrivilegedHelper/UsbInterfaceName.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(UsbInterfaceNameTest, OnlyTheKernelsInterfaceShapeIsAccepted)
{
    // Each row pairs a name with whether it must be accepted.
    const struct {
        std::string name;
        bool accepted;
    } cases[] = {
        {"1-1:1.0", true},
        {"3-2.4.1:1.0", true},
        {"1-0:1.0", true},  // a root hub's interface
        {"255-1.2.3.4.5.6.7:255.255", true},
        {"..:..", false},
        {"1-1:1.0/..", false},
        {"../x", false},
        {"", false},
        {"1-1", false},
        {"1-1:1", false},
        {"1-1:1.0.", false},
        {"1-1:1.0:1.0", false},
        {"1-1::1.0", false},
        {":1.0", false},
        {"-1:1.0", false},
        {"1-:1.0", false},
        {"1-1.:1.0", false},
        {"1--1:1.0", false},
        {"1-1..2:1.0", false},
        {"1-1:.0", false},
        {"1-1:1.", false},
        {"1-1/1:1.0", false},
        {"1-1:1.0\n", false},
        {" 1-1:1.0", false},
        {"1-1:1.0\0/../x"s, false},
        {"\0"s, false},
        {"usb1", false},
        {"1-1:+1.0", false},
        {"1-0x1:1.0", false},
        {"1000-1:1.0", false},
        {"1-1:1.1000", false},
        {"1-1.2.3.4.5.6.7.8:1.0", false},
    };
    // The name is printed in quotes so leading spaces and newlines show in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(IsUsbInterfaceName(c.name), c.accepted) << '"' << c.name << '"';
}
