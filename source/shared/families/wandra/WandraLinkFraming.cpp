/*
 * Chooses the framing for a secure link. A maker installed for the whole process wins, else the
 * CTR framing is used, and a mutex guards the installed maker.
 */
#include "shared/families/wandra/WandraLinkFraming.h"

#include "shared/families/wandra/CtrWandraLinkFraming.h"

#include <mutex>

namespace {

std::mutex g_makerMutex;
WandraLinkFramingMaker g_maker;

}  // namespace

void InstallWandraLinkFraming(WandraLinkFramingMaker maker)
{
    std::lock_guard<std::mutex> lock(g_makerMutex);
    g_maker = std::move(maker);
}

std::unique_ptr<WandraLinkFraming> MakeWandraLinkFraming(std::shared_ptr<Crypto> crypto)
{
    WandraLinkFramingMaker maker;
    {
        std::lock_guard<std::mutex> lock(g_makerMutex);
        // Copied under the lock so the maker runs unlocked, and an install on another thread
        // cannot swap it mid-call.
        maker = g_maker;
    }
    if (maker)
        return maker(std::move(crypto));
    return std::make_unique<CtrWandraLinkFraming>(std::move(crypto));
}
