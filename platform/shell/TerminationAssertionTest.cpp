#include "platform/shell/TerminationAssertion.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"

namespace platform::shell {
namespace {

std::optional<common::Error> acquire(std::shared_ptr<TerminationAssertion>& out, const std::string& bundle) {
    auto done = std::make_shared<Semaphore>(0);
    auto result = std::make_shared<std::optional<common::Error>>();
    out = TerminationAssertion::create(bundle, TerminationReason::Installation, [done, result](std::optional<common::Error> e) {
        *result = std::move(e);
        done->signal();
    });
    EXPECT_TRUE(done->waitFor(std::chrono::seconds(10)));
    return *result;
}

TEST(TerminationAssertionTest, AnAssertionIsHeldUntilInvalidatedOnce) {
    common::testing::TempDeviceRoot root;
    std::shared_ptr<TerminationAssertion> assertion;
    EXPECT_FALSE(acquire(assertion, "com.example.app"));
    auto records = terminationAssertions();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_TRUE(records->front().held);
    EXPECT_EQ(records->front().reason, "Installation");
    assertion->invalidate();
    assertion->invalidate();
    EXPECT_FALSE(terminationAssertions()->front().held);
}

TEST(TerminationAssertionTest, ARefusingShellAnswersWithAnError) {
    common::testing::TempDeviceRoot root;
    ASSERT_TRUE(setTerminationAssertionsRefusedForTesting(true));
    std::shared_ptr<TerminationAssertion> assertion;
    EXPECT_TRUE(acquire(assertion, "com.example.app"));
    EXPECT_TRUE(terminationAssertions()->front().refused);
    EXPECT_FALSE(terminationAssertions()->front().held);
}

}  // namespace
}  // namespace platform::shell
