// Linked into every test: each run starts from an empty home, so stale
// settings from an earlier run never leak in. Runs before main(), so before
// any settings store exists.
#include "support/testenv.h"

namespace {
struct FreshHome {
    FreshHome()
    {
        // A desktop session started for the test emptied it already and
        // keeps its own files there.
        if (!qEnvironmentVariableIsSet("SNAPLARK_TEST_HOME_KEPT"))
            snaplark::testing::reset_test_home();
    }
} fresh_home;
}  // namespace
