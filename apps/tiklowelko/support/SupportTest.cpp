// The screen metrics, tint colours and debug switches, and the app's shared utilities.
#include <gmock/gmock.h>

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/log/Capture.h"
#include "platform/companionsetup/DeviceAttributes.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;
using common::log::Capture;
using common::log::Match;

// Checks the screen helpers at variants 0 to 4, and the shared helpers by their results, their log
// lines and what they leave on views. Both suites are aliases of one fixture, which supplies
// device_, useVariant and setAppDefault. Caching decides the order of steps: the variant and the
// debug switches are read once, so a test sets them before the first call or resets them, while
// the tint colours and the internal switches follow a change at once. A Capture has to exist
// before the calls whose lines it counts.
constexpr Match kUnsupportedLine{.text = "IMPORTANT! Unsupported Screen Value!!", .category = "companion"};

using ScreenMetricsTest = testing::SetupAppTest;

// Variants 1 and 2 share their metric and spacing, so only the integer column (2 against 3) and
// the columns after it tell them apart.
TEST_F(ScreenMetricsTest, EachVariantPicksItsValue) {
    struct Case {
        unsigned variant;
        double metric, spaced, extraInset;
        std::int32_t integer;
        bool is2Or3, above1;
    };
    for (const Case& c : {Case{0, 10, 18, 0, 1, false, false}, Case{1, 11, 22.5, 0, 2, false, false},
                          Case{2, 11, 22.5, 8.5, 3, true, true}, Case{3, 12, 23.5, 9.5, 4, true, true}}) {
        SCOPED_TRACE(c.variant);
        // Each pass expects a new answer from a cached variant, so useVariant has to drop the
        // cached one as well as set the next.
        useVariant(c.variant);
        // A new capture for each pass, so the count below starts from zero.
        Capture capture;
        EXPECT_EQ(OYScreenVariant(), c.variant);
        EXPECT_EQ(OYScreenMetric(10, 11, 11, 12), c.metric);
        EXPECT_EQ(OYScreenMetric(18, 22.5, 22.5, 23.5), c.spaced);
        EXPECT_EQ(OYScreenIntegerMetric(1, 2, 3, 4), c.integer);
        EXPECT_EQ(OYScreenVariantExtraInset(), c.extraInset);
        EXPECT_EQ(OYScreenVariantIs2Or3(), c.is2Or3);
        EXPECT_EQ(OYScreenVariantAbove1(), c.above1);
        EXPECT_EQ(OYRequireScreenVariant2Or3(), c.is2Or3);
        // The count covers the whole pass: on variants 0 and 1 the one line comes from the require
        // call, and the metric calls have to stay silent on every variant.
        EXPECT_EQ(capture.count(kUnsupportedLine), c.is2Or3 ? 0u : 1u);
    }
}

TEST_F(ScreenMetricsTest, AnUnsupportedScreenYieldsZeroAndSaysSoOnEveryCall) {
    useVariant(4);
    Capture capture;
    EXPECT_EQ(OYScreenMetric(10, 11, 11, 12), 0);
    EXPECT_EQ(OYScreenMetric(10, 11, 11, 12), 0);
    EXPECT_EQ(OYScreenIntegerMetric(1, 2, 3, 4), 0);
    // Two calls of the double metric and one of the integer metric make three lines. The calls
    // below come after the count, so it says nothing about their logging.
    EXPECT_EQ(capture.count(kUnsupportedLine), 3u);
    // Variant 4 counts as above 1 although it is unsupported, so this answer alone does not mean
    // that a metric exists.
    EXPECT_TRUE(OYScreenVariantAbove1());
    EXPECT_FALSE(OYScreenVariantIs2Or3());
    EXPECT_EQ(OYScreenVariantExtraInset(), 0);
}

TEST_F(ScreenMetricsTest, TheVariantIsReadOncePerProcess) {
    // This first call fixes the variant. 11 would fit variant 1 or 2; the last check settles that
    // it is 1.
    EXPECT_EQ(OYScreenMetric(10, 11, 11, 12), 11);
    // Set directly rather than through useVariant, so the cached variant stays; reading it again
    // would give 12 below.
    ui::Screen::setVariantForTesting(3);  // the device never changes screens while the app runs
    EXPECT_EQ(OYScreenMetric(10, 11, 11, 12), 11);
    EXPECT_EQ(OYScreenVariant(), 1u);
}

TEST_F(ScreenMetricsTest, EditionThreeSwitchesTheTintColours) {
    const ui::Color key = ui::Color::rgb(0.2, 0.4, 0.6);
    // The key colour differs from orange, white and gray, so a function that returns the wrong one
    // of them fails.
    ASSERT_TRUE(device_->setProperties({{platform::companionsetup::kMaterialKeyColorKey, common::Array{0.2, 0.4, 0.6}}}));
    struct Case {
        ui::Color (*function)();
        ui::Color ordinary, edition3;
    };
    const Case cases[] = {
        {OYMaterialKeyColor, key, key},
        {OYOrangeKeyColor, ui::Color::systemOrange(), key},
        {OYWhiteKeyColor, ui::Color::whiteColor(), key},
        {OYOrangeWhiteColor, ui::Color::systemOrange(), ui::Color::whiteColor()},
        {OYKeyGrayColor, key, ui::Color::systemGray()},
    };
    // Runs before the edition is set; the same function pointers are called again afterwards.
    for (const Case& c : cases) EXPECT_EQ(c.function(), c.ordinary);
    // Asked anew on every call: the edition changes the answer at once.
    ASSERT_TRUE(device_->setProperties({{platform::companionsetup::kEditionKey, 3}}));
    for (const Case& c : cases) EXPECT_EQ(c.function(), c.edition3);
}

TEST_F(ScreenMetricsTest, DebugSwitchesAreReadOnceAndTheSyncTrapSaysItsModeOnEveryCall) {
    {
        Capture capture;
        EXPECT_FALSE(OYSkipSyncTrap());
        EXPECT_FALSE(OYSkipSyncTrap());
        // The value is cached but the line is not: two calls, two lines.
        EXPECT_EQ(capture.count({.text = "SyncTrap Mode", .category = "companion"}), 2u);
        EXPECT_FALSE(OYTestGuidedTour());
    }
    // Written after the first read on purpose, so the cached false has to win until the reset
    // below.
    setAppDefault("SkipSyncTrap", true);
    setAppDefault("TestGuidedTour", true);
    EXPECT_FALSE(OYSkipSyncTrap());  // seen only after a restart
    EXPECT_FALSE(OYTestGuidedTour());

    testing::resetScreenMetricsForTesting();
    Capture capture;
    EXPECT_TRUE(OYSkipSyncTrap());
    EXPECT_TRUE(capture.contains({.text = "Skip SyncTrap", .category = "companion"}));
    EXPECT_TRUE(OYTestGuidedTour());
}

using SetupUtilitiesTest = testing::SetupAppTest;

TEST_F(SetupUtilitiesTest, InternalSwitchesHoldOnInternalInstallsOnly) {
    setAppDefault("OYEnableInternalUI", true);
    setAppDefault("OYCameraUserTestingID", 42);
    {
        Capture capture;
        EXPECT_FALSE(OYInternalUIEnabled());
        // The line reports the stored default, not the answer: it says YES while the function
        // returns false.
        EXPECT_TRUE(capture.contains({.text = "OYEnableInternalUI: YES", .category = "setup"})) << capture.dump();
        EXPECT_EQ(OYCameraUserTestingIdentifier(), 0);
    }
    ASSERT_TRUE(device_->setProperties({{"InternalBuild", true}}));
    EXPECT_TRUE(OYInternalUIEnabled());
    EXPECT_EQ(OYCameraUserTestingIdentifier(), 42);
    setAppDefault("OYEnableInternalUI", false);
    Capture capture;
    EXPECT_FALSE(OYInternalUIEnabled());
    EXPECT_TRUE(capture.contains("OYEnableInternalUI: NO"));
}

TEST_F(SetupUtilitiesTest, LogFunctionsWriteTheSetupChannel) {
    Capture capture;
    OYSetupLog("Watermark - Created");
    OYSetupLog("%d of %d", 3, 32);
    OYBugrelReporterLog("sent %d files", 2);
    // Counts only lines of the setup category, so the same text in another channel would not pass.
    const auto setup = [&](std::string_view text) { return capture.count({.text = text, .category = "setup"}); };
    EXPECT_EQ(setup("Watermark - Created"), 1u);
    EXPECT_EQ(setup("3 of 32"), 1u);
    EXPECT_EQ(setup("BugrelReporter --- sent 2 files"), 1u);
}

TEST_F(SetupUtilitiesTest, LanguageCellsUseTheLanguageFontOrTheSystemFontAtTheVariantsSize) {
    struct Case {
        std::optional<std::string_view> language;
        std::string fontLanguage;
    };
    // No language and "ja" both end with a font that names no language; "fr" keeps its own.
    for (const Case& c : {Case{std::nullopt, ""}, Case{"ja", ""}, Case{"fr", "fr"}}) {
        SCOPED_TRACE(std::string(c.language.value_or("nil")));
        auto held = ui::make<ui::TableViewCell>();
        ui::TableViewCell& cell = *held;
        // Given a selected background first, so that the null check at the end proves the styling
        // removes it.
        cell.setSelectedBackgroundView(ui::make<ui::View>());
        OYStyleLanguageCell(cell, c.language);
        const ui::Label& label = cell.textLabel();
        EXPECT_EQ(label.font().pointSize(), 16.5 * ui::Font::contentSizeMultiplier());
        EXPECT_EQ(label.font().language(), c.fontLanguage);
        EXPECT_EQ(label.textColor(), ui::Color::whiteColor());
        EXPECT_EQ(label.textAlignment(), ui::TextAlignment::Center);
        EXPECT_EQ(cell.backgroundColor(), ui::Color::clear());
        EXPECT_EQ(cell.contentView().backgroundColor(), ui::Color::clear());
        EXPECT_EQ(cell.separatorStyle(), 0);
        EXPECT_EQ(cell.selectedBackgroundView(), nullptr);
    }
}

TEST_F(SetupUtilitiesTest, ImageMakersFillOnePoint) {
    const auto red = OYImageWithColor(ui::Color::rgb(1, 0, 0));
    ASSERT_TRUE(red);
    EXPECT_EQ(red->size(), (ui::Size{1, 1}));
    const auto pixels = red->rgba();
    // Guards the indexing below: bytes 0, 1 and 3 are the red, green and alpha of the first pixel.
    ASSERT_GE(pixels.size(), 4u);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[3], 255);
    const auto clear = OYTransparentImage()->rgba();
    ASSERT_GE(clear.size(), 4u);
    EXPECT_EQ(clear[3], 0);

}

TEST_F(SetupUtilitiesTest, AppearanceDefaultsReachTablesAndTheirHeaderLabels) {
    OYApplyAppearanceDefaults();
    EXPECT_EQ(ui::TableView::appearanceSeparatorBottomShadowColor(), ui::Color::white(0, 0));
    auto window = ui::make<ui::Window>();
    auto header = ui::make<ui::TableHeaderFooterView>();
    // A label outside any header, to show that the white text is limited to header labels.
    auto plain = ui::make<ui::Label>();
    window->addSubview(header);
    window->addSubview(plain);
    EXPECT_EQ(header->textLabel().textColor(), ui::Color::whiteColor());
    EXPECT_EQ(header->textLabel().backgroundColor(), ui::Color::clear());
    EXPECT_EQ(plain->textColor(), ui::Color::black());
}

}  // namespace
}  // namespace tiklowelko
