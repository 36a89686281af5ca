#pragma once
// Test points: steps where a test may stop a daemon (a request taken, nothing of it done) or make
// the step throw. A deliverable's program has no handler, so reaching a point does nothing; the
// test-only build of a program (wrist_add_test_build) installs the handler of
// platform/testhooks/TestHooks.h, which a test drives through the job's environment.

#include <string_view>

namespace platform::procinfo {

using TestPointHandler = void (*)(std::string_view point);

// Returns at once unless a handler is set: then as the handler does (returns, or throws).
void reachTestPoint(std::string_view point);
// Only test-only builds call this, before their main runs.
void setTestPointHandlerForTesting(TestPointHandler handler);

}  // namespace platform::procinfo
