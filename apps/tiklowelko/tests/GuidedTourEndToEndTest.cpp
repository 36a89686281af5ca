// The guided tour as a wearer and the phone meet it on a booted device: the phone pushes the
// finish screen over the setup link, the paired sync framework's state moves the first sync on,
// the shell's buttons and states reach the app, and the screen is read back as the renderer
// draws it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "apps/tiklowelko/tests/SetupAppDeviceTest.h"
#include "common/prefs/Preferences.h"
#include "platform/pairedsync/SyncState.h"
#include "platform/ui/Image.h"

namespace tiklowelko {
namespace {

namespace ps = platform::pairedsync;
using platform::shell::ShellControl;
using platform::testkit::Succeeded;
using platform::testkit::waitUntil;

constexpr std::int64_t kTourChip = 0x8010;
constexpr std::int64_t kCrownButton = 1, kTapGesture = 2;

class GuidedTourEndToEndTest : public testing::SetupAppDeviceTest {
protected:
    // The crown on the left when asked; the phone pushes a placeholder and then the finish
    // screen, which shows the tour's rows.
    void onTheTour(bool crownOnLeft = false) {
        auto watch = common::prefs::Preferences::forDomain("com.tamsor.tiklo");
        ASSERT_TRUE(watch && watch->setValue("invertUI", crownOnLeft));
        ASSERT_NO_FATAL_FAILURE(bootToTheFirstScreen(kTourChip));
        ASSERT_NO_FATAL_FAILURE(phonePushes(3, "OYTermsViewController"));
        ASSERT_NO_FATAL_FAILURE(phonePushes(10, "OYWelkoFinishedViewController"));
        ASSERT_TRUE(waitUntil([&] { return !rowPictures().empty(); }, kWait)) << ui_->treeJson().value_or("");
    }
    // The window frames of the tour rows' pictures ({x, y, width, height} in points).
    std::vector<std::array<double, 4>> rowPictures() {
        std::vector<common::Value> cells, pictures;
        auto tree = ui_->tree();
        if (!tree) return {};
        collect(*tree, [](const common::Value& n) { return n.stringAt("Class") && *n.stringAt("Class") == "OYGuidedTourCollectionViewCell"; },
                cells);
        for (const auto& cell : cells)
            collect(cell, [](const common::Value& n) { return n.stringAt("Image") && n.stringAt("Image")->find("Exercise-") != std::string::npos; },
                    pictures);
        std::vector<std::array<double, 4>> frames;
        for (const auto& picture : pictures) {
            const common::Value* frame = picture.find("Frame");
            if (!frame || !frame->array() || frame->array()->size() != 4) continue;
            std::array<double, 4> f{};
            for (std::size_t i = 0; i < 4; ++i) f[i] = (*frame->array())[i].asDouble().value_or(0);
            if (f[2] > 0 && f[3] > 0) frames.push_back(f);
        }
        return frames;
    }
    // The first sync done as the paired sync framework publishes it; the tour's header says so.
    void syncCompletes() {
        ASSERT_TRUE(ps::publishSyncState({"Syncing", 100, ps::kSyncProgressStateComplete, false}));
        ASSERT_TRUE(waitUntil([&] { return shows("Your device is ready."); }, kWait)) << ui_->treeJson().value_or("");
    }
};

// The row pictures carry a white band across their top; the render shows which edge of each
// picture has it.
class GuidedTourRenderTest : public GuidedTourEndToEndTest, public ::testing::WithParamInterface<bool> {
protected:
    // How much whiter (in blue, 0 to 1) the picture's top eighth is than its bottom eighth.
    static double topWhiterBy(const platform::ui::Image& render, const std::array<double, 4>& frame) {
        const double scale = render.scale();
        const auto x0 = static_cast<std::size_t>(frame[0] * scale), width = static_cast<std::size_t>(frame[2] * scale);
        const auto y0 = static_cast<std::size_t>(frame[1] * scale), height = static_cast<std::size_t>(frame[3] * scale);
        const std::size_t band = std::max<std::size_t>(1, height / 8);
        auto blue = [&](std::size_t from) {
            double sum = 0;
            std::size_t n = 0;
            for (std::size_t y = from; y < from + band && y < render.pixelHeight(); ++y)
                for (std::size_t x = x0 + 2; x + 2 < x0 + width && x < render.pixelWidth(); ++x, ++n) sum += render.pixelAt(x, y).blue;
            return n ? sum / static_cast<double>(n) : 0;
        };
        return blue(y0 + 1) - blue(y0 + height - band - 1);
    }
};

TEST_P(GuidedTourRenderTest, WithTheCrownOnTheLeftTheRowPicturesAreDrawnUpsideDown) {
    const bool crownOnLeft = GetParam();
    ASSERT_NO_FATAL_FAILURE(onTheTour(crownOnLeft));
    // The rows come up from under the header.
    auto dragged = ui_->drag(78, 150, 0, -100);
    ASSERT_TRUE(dragged) << dragged.error().description();
    auto png = ui_->render();
    ASSERT_TRUE(png) << png.error().description();
    auto render = platform::ui::Image::fromPng(*png, 2);
    ASSERT_TRUE(render);
    std::size_t onScreen = 0;
    for (const auto& frame : rowPictures()) {
        if ((frame[1] + frame[3]) * render->scale() > static_cast<double>(render->pixelHeight())) continue;  // below the fold
        ++onScreen;
        const double whiter = topWhiterBy(*render, frame);
        SCOPED_TRACE(::testing::Message() << "picture at y " << frame[1] << ": top whiter by " << whiter);
        // Rows further down are faded by the list's easing: a clear difference either way.
        if (crownOnLeft) EXPECT_LT(whiter, -0.2);
        else EXPECT_GT(whiter, 0.2);
    }
    EXPECT_GE(onScreen, 2u);
}

INSTANTIATE_TEST_SUITE_P(CrownSide, GuidedTourRenderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Left" : "Right"; });

// The first sync done, the tour holds the app until the wearer presses the crown.
TEST_F(GuidedTourEndToEndTest, TheEndWaitsForACrownPressAfterTheSyncCompletes) {
    ASSERT_NO_FATAL_FAILURE(onTheTour());
    ASSERT_NO_FATAL_FAILURE(syncCompletes());
    // Given the completion sound's fallback time and more, it does not end on its own.
    ASSERT_THAT(device_->simulator().advanceClocks(5), Succeeded());
    ASSERT_TRUE(ui_->tree());  // a round trip through the app's main queue
    EXPECT_EQ(dismissals(), 0u);
    auto press = ShellControl::press(kCrownButton, kTapGesture);
    ASSERT_TRUE(press) << press.error().description();
    EXPECT_TRUE(advanceUntil([] { return dismissals() == 1; }, 10));
}

// Thirty seconds in the background: the wearer's attention has wandered, and the sync's end
// ends the setup without a press; away from the screen, the app ends instead of handing it back.
TEST_F(GuidedTourEndToEndTest, ThirtySecondsInTheBackgroundEndItWithoutAPress) {
    ASSERT_NO_FATAL_FAILURE(onTheTour());
    ASSERT_NO_FATAL_FAILURE(syncCompletes());
    const auto log = appLog();
    ASSERT_THAT(ShellControl::setState(kSetupApp, "background"), Succeeded());
    ASSERT_TRUE(device_->waitForLogLine(log, "didEnterBackground:"));
    ASSERT_THAT(device_->simulator().advanceClocks(29), Succeeded());
    ASSERT_TRUE(ui_->tree());
    EXPECT_EQ(platform::testkit::readText(log).find("Sync Did Complete!"), std::string::npos);
    ASSERT_THAT(device_->simulator().advanceClocks(2), Succeeded());
    EXPECT_TRUE(device_->waitForLogLine(log, "Sync Completed While User was Distracted."));
    EXPECT_TRUE(advanceUntil([&] { return !appRuns(); }, 5));
    EXPECT_EQ(dismissals(), 0u);
}

// Paging an exercise to its last page marks its row done.
TEST_F(GuidedTourEndToEndTest, PagingAnExerciseToItsLastPageMarksItsRow) {
    ASSERT_NO_FATAL_FAILURE(onTheTour());
    auto firstRowMarked = [&] {
        auto tree = ui_->tree();
        std::vector<common::Value> indicators, marks;
        if (tree) collect(*tree, [](const common::Value& n) { return n.stringAt("Class") && *n.stringAt("Class") == "OYExerciseCompleteIndicatorView"; }, indicators);
        if (indicators.empty()) return false;
        collect(indicators.front(), [](const common::Value& n) { return n.stringAt("Class") && *n.stringAt("Class") == "ImageView" && n.boolAt("Hidden") == false; }, marks);
        return !marks.empty();
    };
    EXPECT_FALSE(firstRowMarked());
    std::vector<common::Value> cells;
    auto tree = ui_->tree();
    ASSERT_TRUE(tree);
    collect(*tree, [](const common::Value& n) { return n.stringAt("Class") && *n.stringAt("Class") == "OYGuidedTourCollectionViewCell"; }, cells);
    ASSERT_FALSE(cells.empty());
    ASSERT_THAT(ui_->selectRowAtObjectPath(*cells.front().stringAt("Path"), 1, 0), Succeeded());
    ASSERT_TRUE(waitUntil([&] {
        auto shown = ui_->tree();
        const common::Value* presented = shown ? shown->find("Presented") : nullptr;
        return presented && presented->array() && !presented->array()->empty();
    }, kWait)) << ui_->treeJson().value_or("");
    // The touch exercise has two pages: one swipe to the last.
    ASSERT_THAT(device_->simulator().advanceClocks(1), Succeeded());  // past the presentation's animation
    auto swiped = ui_->drag(120, 110, -110, 0);
    ASSERT_TRUE(swiped) << swiped.error().description();
    EXPECT_TRUE(advanceUntil(firstRowMarked, 5)) << ui_->treeJson().value_or("");
}

}  // namespace
}  // namespace tiklowelko
