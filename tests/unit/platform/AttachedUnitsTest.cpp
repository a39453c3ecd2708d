/*
 * Checks that AttachedUnits gives one arrival and one departure per unit. A repeated Arrive
 * returns false, and Depart yields the stored arrival data only when the unit's last node leaves.
 */
#include <gtest/gtest.h>

#include "platform/AttachedUnits.h"

namespace {

// The serial is built from the syspath, so "/sys/u1" gives "SN-/sys/u1", which the departure check
// compares against.
UsbDeviceInfo Unit(const std::string& syspath, int productId)
{
    UsbDeviceInfo unit;
    unit.syspath = syspath;
    unit.vendorId = 0x20D3;
    unit.productId = productId;
    unit.serialNumber = "SN-" + syspath;
    return unit;
}

TEST(AttachedUnits, UnitSeenTwiceArrivesOnceAndDepartsOnceWithItsArrivalData)
{
    AttachedUnits units;
    EXPECT_TRUE(units.Arrive("/sys/u1", Unit("/sys/u1", 9)));
    // The enumeration and the monitor both saw it.
    EXPECT_FALSE(units.Arrive("/sys/u1", Unit("/sys/u1", 9)));
    auto gone = units.Depart("/sys/u1");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->productId, 9);
    EXPECT_EQ(gone->serialNumber, "SN-/sys/u1");
    EXPECT_FALSE(units.Depart("/sys/u1"));
    // Plugged again: a new arrival.
    EXPECT_TRUE(units.Arrive("/sys/u1", Unit("/sys/u1", 9)));
}

TEST(AttachedUnits, UnitWithSeveralNodesDepartsWithItsLastNode)
{
    AttachedUnits units;
    EXPECT_TRUE(units.Arrive("/sys/u1/if0/hidraw0", Unit("/sys/u1", 1)));
    EXPECT_FALSE(units.Arrive("/sys/u1/if1/hidraw1", Unit("/sys/u1", 1)));
    EXPECT_TRUE(units.Arrive("/sys/u2/if0/hidraw2", Unit("/sys/u2", 1)));
    // Unit u1 still has its hidraw1 node, so losing its first node yields nothing. An unknown path
    // also yields nothing.
    EXPECT_FALSE(units.Depart("/sys/u1/if0/hidraw0"));
    EXPECT_FALSE(units.Depart("/sys/unknown"));
    auto gone = units.Depart("/sys/u1/if1/hidraw1");
    ASSERT_TRUE(gone);
    // The departed data is what arrived, so its syspath is the unit path, not the node path passed
    // to Depart.
    EXPECT_EQ(gone->syspath, "/sys/u1");
    EXPECT_TRUE(units.Depart("/sys/u2/if0/hidraw2"));
}

}  // namespace
