/*
 * Tests MacMiravaHidDevice on a fake bus carrying HID units of vendor 0x20D3 with products 2, 4
 * and 6. The parameterized test checks that the device opens only the unit whose product its
 * identifier names, and that it sends each write there as an output report led by report id 1.
 * Another test checks that input reports reach the client and that Close releases the unit.
 */
#include "shared/families/miravahid/MacMiravaHidDevice.h"

#include "platform/fake/FakeBus.h"
#include "platform/fake/FakeHidUnit.h"
#include "DriverTest.h"
#include "HandBuiltPackets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using handbuilt::Reply;

// The three models' HID units on the fake bus, and a driver for one identifier.
class MacMiravaHidDeviceTest : public DriverTest {
protected:
    MacMiravaHidDeviceTest() : DriverTest("macmiravahid") {}

    void SetUp() override
    {
        // The bus is installed before the units are plugged and before any test makes a device.
        m_bus->InstallAsPlatform();
        for (const int product : {2, 4, 6})
            m_units[product] = m_bus->PlugHid(0x20D3, product);
    }
    void TearDown() override
    {
        // A test that never called Make leaves m_device null; otherwise Close runs before the
        // device is let go, even if the test left it open.
        if (m_device)
            m_device->Close();
        m_device.reset();
    }

    MacMiravaHidDevice& Make(const char* identifier)
    {
        m_device = std::make_shared<MacMiravaHidDevice>(identifier);
        Listen(*m_device);
        return *m_device;
    }

    std::shared_ptr<FakeBus> m_bus = FakeBus::Create();
    std::map<int, std::shared_ptr<FakeHidUnit>> m_units;
    std::shared_ptr<MacMiravaHidDevice> m_device;
};

struct ProductCase {
    const char* name;
    const char* identifier;
    // The unit opened; 0 for none.
    int product;
};
void PrintTo(const ProductCase& c, std::ostream* out) { *out << c.name; }

class MacMiravaHidProductTest : public MacMiravaHidDeviceTest, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(MacMiravaHidProductTest, OpensTheModelNamedInTheIdentifierAndWritesBehindReportIdOne)
{
    const ProductCase& c = GetParam();
    auto& device = Make(c.identifier);
    // Open succeeds exactly when a plugged unit has the named product; for product 3, and for no
    // product at all, it fails.
    ASSERT_EQ(device.Open(), c.product != 0);
    Bytes message = Reply("hello");
    device.Write(message.data(), 64, nullptr, nullptr);
    for (const auto& [product, unit] : m_units) {
        // Every unit is checked: only the opened one holds a report, 1 followed by the message.
        // The others hold none, and so do all units when none was opened.
        Bytes expected{1};
        expected.insert(expected.end(), message.begin(), message.end());
        EXPECT_EQ(unit->OutputReports(), product == c.product ? std::vector<Bytes>{expected} : std::vector<Bytes>{})
            << "product " << product;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, MacMiravaHidProductTest,
    ::testing::Values(ProductCase{"Mirava", "hid\\vid_20d3&pid_0002", 2}, ProductCase{"Quibb", "hid\\vid_20d3&pid_0004", 4},
                      ProductCase{"QuibbT3", "hid\\vid_20d3&pid_0006", 6},
                      // The serial unit's product, or none at all: no unit is opened.
                      ProductCase{"SerialProduct", "hid\\vid_20d3&pid_0003", 0}, ProductCase{"NoProduct", "hid", 0}),
    [](const ::testing::TestParamInfo<ProductCase>& info) { return std::string(info.param.name); });

TEST_F(MacMiravaHidDeviceTest, InputReportsReachTheClientAndCloseReleasesTheUnit)
{
    auto& device = Make("hid\\vid_20d3&pid_0004");
    ASSERT_TRUE(device.Open());
    m_units[4]->SendInputReport(Reply("ready"));
    EXPECT_TRUE(WaitForClientMessage(Reply("ready")));
    device.Close();
    EXPECT_FALSE(m_units[4]->IsOpen());
}

}  // namespace
