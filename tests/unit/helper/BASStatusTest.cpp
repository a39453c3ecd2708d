/*
 * Checks how errno values and OSStatus codes are translated into each other, how cancellation
 * codes fold into one status, and how the error number is read out of a helper response
 * dictionary. Each test is a table of inputs and expected outputs. Each failure message carries
 * the input, so it names the failing row.
 */
#include "mac/ZerithPrivilegedHelper/BASClient.h"
#include "mac/ZerithPrivilegedHelper/BASStatus.h"

#include <gtest/gtest.h>

#include <cerrno>

TEST(BASStatusTest, ErrnoToStatus)
{
    // The rows show the shape of the mapping. Errno 1 through 106 become 100000 plus the errno, so
    // 2 gives 100002. Errno 107 and negative values pass through, and 0 stays 0.
    const struct {
        int errNum;
        OSStatus status;
    } cases[] = {{0, 0}, {1, 100001}, {ENOENT, 100002}, {106, 100106}, {107, 107}, {-3, -3}};
    for (const auto& c : cases)
        EXPECT_EQ(BASErrnoToOSStatus(c.errNum), c.status) << c.errNum;
}

TEST(BASStatusTest, StatusToErrno)
{
    // The reverse mapping turns 100000 plus n back into n for n up to 106, and 100000 gives 0.
    // 100107 is left as it is. The listed negative codes map to fixed errno values, while unlisted
    // ones such as -3279 and -50 pass through.
    const struct {
        OSStatus status;
        int errNum;
    } cases[] = {
        {0, 0},         {100000, 0},    {100002, 2},    {100106, 106},  {100107, 100107}, {-108, 12},
        {-3202, 3},     {-3210, 35},    {-3234, 11},    {-3244, 45},    {-3269, 100},     {-3270, 101},
        {-3271, 98},    {-3272, 94},    {-3273, 89},    {-3274, 99},    {-3275, 96},      {-3276, 36},
        {-3277, 3},     {-3278, 91},    {-3200, 1},     {-3201, 2},     {-3250, 51},      {-3279, -3279},
        {-3199, -3199}, {-50, -50},     {-60006, -60006}, {42, 42},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BASOSStatusToErrno(c.status), c.errNum) << c.status;
}

TEST(BASStatusTest, CancellationsBecomeUserCancelled)
{
    // Only -60006 and 100089 become -128. Their neighbours one step away (-60005 and 100088) are
    // untouched, so the match is exact.
    const struct {
        OSStatus in;
        OSStatus out;
    } cases[] = {{-60006, -128}, {100089, -128}, {-60005, -60005}, {100088, 100088}, {0, 0}, {-128, -128}};
    for (const auto& c : cases)
        EXPECT_EQ(BASNormaliseStatus(c.in), c.out) << c.in;
}

TEST(BASStatusTest, ErrorFromResponse)
{
    struct Case {
        const char* name;
        plist_t value;  // null: key missing
        OSStatus expected;
    };
    // A missing key, a non-number, a value beyond 32 bits or a null response each give -4960. A
    // real 100002.0 counts as 100002, and cancellation codes fold to -128 as above.
    const Case cases[] = {
        {"missing", nullptr, -4960},
        {"string", plist_new_string("0"), -4960},
        {"zero", plist_new_uint(0), 0},
        {"failure", plist_new_uint(static_cast<uint64_t>(int64_t(-60005))), -60005},
        {"cancelled", plist_new_uint(static_cast<uint64_t>(int64_t(-60006))), -128},
        {"errno cancelled", plist_new_uint(100089), -128},
        {"real", plist_new_real(100002.0), 100002},
        // Wrapping 2^32 to 32 bits would read as success.
        {"too large", plist_new_uint(uint64_t(1) << 32), -4960},
    };
    for (const auto& c : cases) {
        PlistHandle response(plist_new_dict());
        if (c.value != nullptr)
            plist_dict_set_item(response.get(), kBASErrorKey, c.value);
        EXPECT_EQ(BASGetErrorFromResponse(response.get()), c.expected) << c.name;
    }
    EXPECT_EQ(BASGetErrorFromResponse(nullptr), -4960);
}
