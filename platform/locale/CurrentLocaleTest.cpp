/*
 * Checks the locale lookup, the change notification and the comparison rules, using a temporary
 * device root for the preferences.
 */
#include "platform/locale/CurrentLocale.h"

#include <gtest/gtest.h>

#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/testkit/Future.h"

namespace platform::locale {
namespace {

// Follows the value from unset to "fr_FR" and "de_DE". Watching starts at "fr_FR", so that is the
// locale later writes are compared with: an unrelated key and a repeated "de_DE" post nothing.
TEST(CurrentLocaleTest, ReadsTheGlobalDomainAndPostsOncePerChange) {
    common::testing::TempDeviceRoot root;
    EXPECT_EQ(currentLocaleIdentifier(), "en_US");
    auto globals = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    ASSERT_TRUE(globals);
    ASSERT_TRUE(globals->setValue(kLocaleKey, "fr_FR"));
    EXPECT_EQ(currentLocaleIdentifier(), "fr_FR");

    int posts = 0;
    // No queue is given, and the counter is checked right after each write, so the test relies on
    // the handler having run by the time setValue returns.
    auto observation = NotificationCenter::defaultCenter().addObserver(
        std::string(kCurrentLocaleDidChangeNotification), nullptr, std::nullopt, [&](const Notification&) { ++posts; });
    // Without the broker the relay cannot register; this process's own writes still count.
    (void)watchCurrentLocale();
    ASSERT_TRUE(globals->setValue("SomethingElse", 1));
    EXPECT_EQ(posts, 0);
    ASSERT_TRUE(globals->setValue(kLocaleKey, "de_DE"));
    EXPECT_EQ(posts, 1);
    ASSERT_TRUE(globals->setValue(kLocaleKey, "de_DE"));
    EXPECT_EQ(posts, 1);
}

TEST(CurrentLocaleTest, StandardComparisonIgnoresCaseAndReadsNumbers) {
    // Compared as text, "10" would come before "2"; as numbers, 2 is less than 10, and the capital
    // F plays no part.
    EXPECT_LT(localizedStandardCompare("face 2", "Face 10", "en_US"), 0);
    EXPECT_EQ(localizedStandardCompare("Modular", "modular", "en_US"), 0);
    EXPECT_LT(localizedStandardCompare("Astronomie", "Chronographe", "fr_FR"), 0);
    // Swedish sorts "Ö" after "Z"; German beside "O".
    EXPECT_GT(localizedStandardCompare("Ö", "Z", "sv_SE"), 0);
    EXPECT_LT(localizedStandardCompare("Ö", "Z", "de_DE"), 0);
}

}  // namespace
}  // namespace platform::locale
