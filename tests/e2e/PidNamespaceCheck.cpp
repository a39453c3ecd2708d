// Every end-to-end test starts bridges, and a bridge ends every other process named like it that it
// sees; they run only in a private PID namespace, so where none can be made they are skipped.
#include "PidNamespace.h"

#include <gtest/gtest.h>

namespace {

class PidNamespaceCheck : public testing::Environment {
public:
    void SetUp() override
    {
        std::string reason;
        if (!PidNamespace::Available(reason))
            GTEST_SKIP() << "bridge processes need a private PID namespace, which cannot be made here: " << reason;
    }
};

testing::Environment* const kCheck = testing::AddGlobalTestEnvironment(new PidNamespaceCheck);

}  // namespace
