/*
 * Checks the assertion wrapper against the records the shell side keeps. The first test boots a
 * simulated device so that requests are answered, while the others work in a temporary device
 * root, one with refusal switched on and one with a number that has no mapping. Results are read
 * back through terminationAssertions(), so the tests see what the shell holds and not just what
 * create() returned.
 */
#include "daemons/holletd/HLTApplicationTerminationAssertion.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/shell/TerminationAssertion.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Matchers.h"

namespace hollet {
namespace {

TEST(HLTApplicationTerminationAssertionTest, EachReasonNumberSelectsItsShellReasonAndIsHeldUntilInvalidated) {
    // The shell answers acquisitions.
    platform::testkit::Device shell(platform::testkit::DeviceOptions{.components = {"wrist-shelld"}});
    ASSERT_THAT(shell.boot(), platform::testkit::Succeeded());
    const std::pair<int, const char*> reasons[] = {{0, "Installation"}, {1, "CacheDeletion"}, {255, "Critical"}};
    // Each round reads the last record, which is the one its own create() added: number 1, for
    // example, must show up there as CacheDeletion.
    for (auto [number, name] : reasons) {
        auto assertion = HLTApplicationTerminationAssertion::create("com.example.app" + std::to_string(number), number);
        ASSERT_TRUE(assertion) << number;
        auto records = platform::shell::terminationAssertions();
        ASSERT_TRUE(records);
        EXPECT_EQ(records->back().reason, name);
        EXPECT_TRUE(records->back().held);
        // Has to come before the end of the round, where the destructor would abort on an
        // assertion still set.
        assertion->invalidate();
        assertion->invalidate();  // harmless, and the object may then go
        EXPECT_FALSE(platform::shell::terminationAssertions()->back().held);
    }
}

TEST(HLTApplicationTerminationAssertionTest, ARefusalGivesNothingAndLeavesNothingHeld) {
    common::testing::TempDeviceRoot root;
    common::log::Capture capture;
    ASSERT_TRUE(platform::shell::setTerminationAssertionsRefusedForTesting(true));
    EXPECT_FALSE(HLTApplicationTerminationAssertion::create("com.example.app", 0));
    EXPECT_TRUE(capture.contains("Failed to acquire termination assertion for com.example.app : ")) << capture.dump();
    auto records = platform::shell::terminationAssertions();
    ASSERT_TRUE(records);
    // Goes through the whole list, so a record may exist after a refusal but none may be held.
    for (const auto& record : *records) EXPECT_FALSE(record.held);
}

TEST(HLTApplicationTerminationAssertionDeathTest, AnUnknownReasonEndsTheProcess) {
    common::testing::TempDeviceRoot root;
    // The abort happens in the child process that EXPECT_DEATH starts. The number 2 falls in the
    // gap between the mapped 1 and 255.
    EXPECT_DEATH(HLTApplicationTerminationAssertion::create("com.example.app", 2), "Unknown reason: 2");
}

}  // namespace
}  // namespace hollet
