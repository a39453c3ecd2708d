/*
 * Translates between errno values and the protocol's OSStatus numbers in both directions, and
 * folds the two cancel statuses into one.
 */
#include "mac/ZerithPrivilegedHelper/BASStatus.h"

namespace {

constexpr int kErrnoBase = 100000;
constexpr int kLastConvertedErrno = 106;
// The original platform's ECANCELED, kept so that both sides of the socket agree on the numbers.
constexpr OSStatus kCanceledErrnoStatus = kErrnoBase + 89;

struct StatusErrno {
    OSStatus status;
    int errNum;
};

const StatusErrno kFixedStatusErrnos[] = {
    {-108, 12},  {-3202, 3},  {-3210, 35}, {-3234, 11}, {-3244, 45},  {-3269, 100}, {-3270, 101}, {-3271, 98},
    {-3272, 94}, {-3273, 89}, {-3274, 99}, {-3275, 96}, {-3276, 36}, {-3277, 3},   {-3278, 91},
};

}  // namespace

OSStatus BASErrnoToOSStatus(int errNum)
{
    // For example, ENOENT (2) becomes 100002. Zero, negative numbers and numbers above 106 pass
    // unchanged.
    if (errNum >= 1 && errNum <= kLastConvertedErrno)
        return kErrnoBase + errNum;
    return errNum;
}

int BASOSStatusToErrno(OSStatus status)
{
    if (status >= kErrnoBase && status <= kErrnoBase + kLastConvertedErrno)
        return status - kErrnoBase;
    // The fixed pairs are tried before the range formula below.
    for (const auto& fixed : kFixedStatusErrnos)
        if (fixed.status == status)
            return fixed.errNum;
    // Other statuses from -3278 to -3200 map by their distance from -3200, so -3205 gives 6.
    if (status >= -3278 && status <= -3200)
        return (-3200 - status) + 1;
    return status;
}

OSStatus BASNormaliseStatus(OSStatus status)
{
    if (status == kBASAuthorizationCanceled || status == kCanceledErrnoStatus)
        return kBASUserCanceledError;
    return status;
}
