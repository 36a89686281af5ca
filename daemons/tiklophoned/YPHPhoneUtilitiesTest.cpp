// The phone utility module: call texts, array helpers, idle blocks and the debounce on virtual
// time, the locale answers and the missing contacts UI library.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/tiklophoned/YPHPhoneUtilities.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/locale/CurrentLocale.h"

namespace tiklophoned {
namespace {

using namespace std::chrono_literals;

TEST(YPHPhoneUtilitiesTest, CallEndReasonsAndFixedAnswers) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0, "local disconnection"}, {7, "handed-off"}, {19, "network unsupported"}, {20, "unknown reason"},
        {21, "filtered-out"},       {24, "ruvexd crashed"}, {25, "unknown reason"}, {UINT32_MAX, "unknown reason"}};
    for (auto [code, text] : cases) EXPECT_EQ(callEndReasonText(code), text) << code;
    EXPECT_EQ(fixedCode(), 1413);
    EXPECT_FLOAT_EQ(ticksToSeconds(2'500'000'000ull), 2.5f);
}

TEST(YPHPhoneUtilitiesTest, ArrayHelpersKeepOrderAndTheLastOfEqualsWinsOnTies) {
    const std::vector<int> numbers{3, 7, 7, 1};
    const std::vector<int> none;
    auto atLeast = [](const int& candidate, const int& best) { return candidate >= best; };
    EXPECT_EQ(max<int>(numbers, atLeast), 7);
    EXPECT_EQ(max<int>(std::vector<int>{5}, [](const int&, const int&) { return false; }), 5);
    EXPECT_EQ(max<int>(none, atLeast), std::nullopt);
    // Ties go to the later element: tell them apart by position.
    const std::vector<std::pair<int, char>> tagged{{1, 'a'}, {2, 'b'}, {2, 'c'}};
    auto tie = max<std::pair<int, char>>(tagged, [](const auto& c, const auto& b) { return c.first >= b.first; });
    EXPECT_EQ(tie->second, 'c');
    auto odd = [](const int& n) { return n % 2 == 1; };
    EXPECT_EQ(objectsPassingTest<int>(numbers, odd), numbers);
    EXPECT_EQ(firstObjectPassingTest<int>(numbers, [](const int& n) { return n > 5; }), 7);
    EXPECT_EQ(firstObjectPassingTest<int>(none, odd), std::nullopt);
    EXPECT_FALSE(hasObjectPassingTest<int>(none, odd));
    EXPECT_EQ(map(numbers, [](int n) { return std::to_string(n); }), (std::vector<std::string>{"3", "7", "7", "1"}));
}

TEST(YPHPhoneUtilitiesTest, IdleBlocksRunOnePerIdleMomentInOrderAndDebounceEndsInOnePerform) {
    platform::VirtualTime time;
    std::vector<std::string> order;
    for (const char* name : {"one", "two", "three"}) performBlockAtIdle([&order, name] { order.push_back(name); });
    platform::Queue::main().async([&] { order.push_back("queued"); });
    time.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"one", "queued", "two", "three"}));

    int performs = 0;
    const int target = 0;
    for (int i = 0; i < 3; ++i) {
        yph_debounce(&target, "reload", 1.0, [&] { ++performs; });
        time.advance(500ms);
    }
    EXPECT_EQ(performs, 0);
    time.advance(500ms);
    EXPECT_EQ(performs, 1);
    time.advance(5s);
    EXPECT_EQ(performs, 1);
}

TEST(YPHPhoneUtilitiesTest, LocaleAnswersUpperCasingAndTheMissingContactsLibrary) {
    common::testing::TempDeviceRoot root;
    const auto framework = common::fs::hostPath(kPhoneUIBundlePath);
    std::filesystem::create_directories(framework);
    std::filesystem::copy(std::filesystem::path(std::getenv("WRIST_SOURCE_DIR")) / "daemons/tiklophoned/fixtures/TikloPhoneUI.framework", framework,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    platform::locale::setProcessLocaleOverride("en_US");
    EXPECT_EQ(localeCode(), 1401);
    platform::locale::setProcessLocaleOverride("fr_FR");
    EXPECT_EQ(localeCode(), 1402);
    platform::locale::setProcessLocaleOverride("tr_TR");
    EXPECT_EQ(yph_localizedUppercaseString("Vizzo Audio"), "VIZZO AUDIO");
    EXPECT_EQ(yph_localizedUppercaseString("Vizzo Video"), "VIZZO VIDEO");
    EXPECT_EQ(yph_localizedUppercaseString("istanbul"), "\u0130STANBUL");  // the locale's own rules
    platform::locale::setProcessLocaleOverride(std::nullopt);
    EXPECT_FALSE(shouldShowSIMInfo());
}

}  // namespace
}  // namespace tiklophoned
