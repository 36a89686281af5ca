/*
 * Checks the consent answers through a full cycle of unasked, granted and denied in a temporary
 * device root.
 */
#include "platform/privacy/Privacy.h"

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"

namespace platform::privacy {
namespace {

TEST(PrivacyTest, AnAnswerHoldsForItsServiceAloneAndANewOneReplacesIt) {
    common::testing::TempDeviceRoot root;
    EXPECT_EQ(preflight(kServiceMediaLibrary), Preflight::Unknown);
    ASSERT_TRUE(setAccess(kServiceMediaLibrary, true));
    EXPECT_EQ(preflight(kServiceMediaLibrary), Preflight::Granted);
    // Asked while the media library grant is in force, so an answer leaking between services would
    // show here.
    EXPECT_EQ(preflight("kTCCServicePhotos"), Preflight::Unknown);
    ASSERT_TRUE(setAccess(kServiceMediaLibrary, false));
    EXPECT_EQ(preflight(kServiceMediaLibrary), Preflight::Denied);
}

}  // namespace
}  // namespace platform::privacy
