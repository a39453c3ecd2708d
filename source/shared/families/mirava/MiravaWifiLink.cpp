#include "shared/families/mirava/MiravaWifiLink.h"

std::shared_ptr<MiravaWifiLink> MiravaWifiLink::Open(unsigned long, int* status, std::string* version)
{
    if (status != nullptr)
        *status = 2;
    if (version != nullptr)
        version->clear();
    return nullptr;
}
