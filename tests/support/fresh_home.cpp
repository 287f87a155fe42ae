// Linked into every test: each run starts from an empty home, so stale
// settings from an earlier run never leak in. Runs before main(), so before
// any settings store exists.
#include "support/testenv.h"

namespace {
struct FreshHome {
    FreshHome() { snaplark::testing::reset_test_home(); }
} fresh_home;
}  // namespace
