// The guided tour's cells: the header's height and one-way completion, the row title's three
// placements and their mirror, the row's height, the easing's scale and fade, and check marks
// made only when first shown.
#include "apps/tiklowelko/tour/GuidedTourCells.h"

#include <cmath>

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "platform/companionsetup/ProgressView.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayoutDirection.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;

class GuidedTourCellsTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        installAppBundle("<key>GUIDED_TOUR_TITLE</key><string>Tour</string>"
                         "<key>GUIDED_TOUR_TITLE_COMPLETE</key><string>Ready</string>");
    }
    void TearDown() override {
        ui::setRightToLeftLayoutForTesting(std::nullopt);
        SetupAppTest::TearDown();
    }
    static std::shared_ptr<const ui::Image> picture() {
        ui::ImageContext context({40, 40}, true, 2);
        return context.image();
    }
};

TEST_F(GuidedTourCellsTest, TheHeaderIsAtLeast110TallBeforeCompletionAnd155AfterAndCompletesOnce) {
    EXPECT_EQ(OYGuidedTourCollectionViewHeaderCell::heightForProgress(0.4f), 110);
    EXPECT_EQ(OYGuidedTourCollectionViewHeaderCell::heightForProgress(1.0f), 155);
    OYGuidedTourCollectionViewHeaderCell header({0, 0, 156, 110});
    OYGuidedTourCollectionViewHeaderCell other({0, 0, 156, 110});
    EXPECT_EQ(header.headerLabel()->text(), "Tour");
    EXPECT_FALSE(header.checkmarkView()->checkmarkImageView());
    header.setProgress(1.0f);
    EXPECT_EQ(header.headerLabel()->text(), "Ready");
    ASSERT_TRUE(header.checkmarkView()->checkmarkImageView());
    EXPECT_FALSE(header.checkmarkView()->checkmarkImageView()->isHidden());
    header.setProgress(0.5f);  // one way: the ring moves, the title and mark stay
    EXPECT_EQ(header.headerLabel()->text(), "Ready");
    EXPECT_DOUBLE_EQ(OYGuidedTourCollectionViewHeaderCell::progressView()->currentProgress(), 0.5);
    // One ring for every header; the one laid out holds it, its title below it.
    header.layoutIfNeeded();
    EXPECT_EQ(OYGuidedTourCollectionViewHeaderCell::progressView()->superview(), &header.contentView());
    EXPECT_EQ(OYGuidedTourCollectionViewHeaderCell::progressView()->frame().origin, (ui::Point{1, 1}));
    EXPECT_EQ(header.headerLabel()->frame().origin.y, 1 + 54 + 6);
}

TEST_F(GuidedTourCellsTest, ARowTitleSitsBesideThePictureOnOneOrTwoLinesElseBelowItAndMirrors) {
    using Cell = OYGuidedTourCollectionViewCell;
    const auto image = picture();
    const double W = 200, S = Cell::sidePadding(), L = Cell::textLabelFont().lineHeight();
    const ui::Rect one = Cell::textLabelFrameForCellWithWidth(W, image.get(), "Press", false);
    EXPECT_EQ(one.origin.x, 2 * S + 40);
    EXPECT_LE(one.size.height, std::ceil(L * 2) / 2);
    const ui::Rect two = Cell::textLabelFrameForCellWithWidth(W, image.get(), "Press the side button", false);
    EXPECT_EQ(two.origin.x, 2 * S + 40);
    EXPECT_GT(two.size.height, one.size.height);
    EXPECT_LT(two.origin.y, one.origin.y);  // its last line on the same baseline
    const ui::Rect below = Cell::textLabelFrameForCellWithWidth(W, image.get(), "Swipe up and down on the screen to scroll", false);
    EXPECT_EQ(below.origin.x, S);
    EXPECT_EQ(below.size.width, W - 2 * S);
    EXPECT_LE(below.size.height, std::ceil(2 * L * 2) / 2);
    EXPECT_GT(below.origin.y, Cell::topBottomPadding() + 40);
    // Mirrored: the same width on the other side of the picture.
    const ui::Rect mirrored = Cell::textLabelFrameForCellWithWidth(W, image.get(), "Press", true);
    EXPECT_EQ(mirrored.origin.x, W - 40 - 2 * S - mirrored.size.width);
    // The row is tall enough for the picture and for a title below it.
    EXPECT_EQ(Cell::heightForCellWithWidth(W, image.get(), "Press"), 2 * Cell::topBottomPadding() + 40);
    EXPECT_GT(Cell::heightForCellWithWidth(W, image.get(), "Swipe up and down on the screen to scroll"), 2 * Cell::topBottomPadding() + 40);

    ui::setRightToLeftLayoutForTesting(true);
    OYGuidedTourCollectionViewCell cell({0, 0, W, 80});
    cell.imageView()->setImage(image);
    cell.textLabel()->setText("Press");
    cell.layoutIfNeeded();
    EXPECT_EQ(cell.imageView()->frame().origin.x, W - S - 40);
    EXPECT_EQ(cell.completeIndicator()->frame().origin.x, Cell::checkSidePadding());
}

TEST_F(GuidedTourCellsTest, EasingShrinksTheRowAboutItsTopOrBottomEdgeAndFadesIt) {
    struct Case {
        double easing, scale, alpha, pivotShift;  // pivotShift: where a point at the centre ends up
    };
    for (const Case c : {Case{0, 1, 1, 0}, Case{1, 0.6, 0.1, -20}, Case{-1, 0.6, 0.1, 20}, Case{0.4375, 1 - 0.4 * 0.4375, 1, 0}}) {
        SCOPED_TRACE(c.easing);
        OYGuidedTourCollectionViewCell cell({0, 0, 156, 100});
        cell.applyLayoutAttributes({{0, 0}, {0, 0, 156, 100}, c.easing});
        const auto& m = cell.layer()->transform().m;
        EXPECT_NEAR(m[0][0], c.scale, 1e-9);
        EXPECT_NEAR(m[1][1], c.scale, 1e-9);
        EXPECT_NEAR(cell.alpha(), c.alpha, 1e-9);
        // The pivot edge stays put: a point half the height from the centre does not move.
        if (c.easing != 0 && c.pivotShift != 0) {
            const double edge = c.easing > 0 ? -50 : 50;
            EXPECT_NEAR(edge * m[1][1] + m[3][1], edge, 1e-9);
        }
    }
}

TEST_F(GuidedTourCellsTest, ACheckMarkIsMadeOnlyWhenFirstShown) {
    OYGuidedTourCollectionViewCell cell({0, 0, 156, 80});
    cell.setIsComplete(false);
    EXPECT_FALSE(cell.completeIndicator()->checkmarkImageView());
    cell.setIsComplete(true);
    ASSERT_TRUE(cell.completeIndicator()->checkmarkImageView());
    cell.setIsComplete(false);
    EXPECT_TRUE(cell.completeIndicator()->checkmarkImageView()->isHidden());
    cell.setSelected(true);
    EXPECT_EQ(cell.contentView().backgroundColor(), OYGuidedTourCollectionViewCell::selectedBackgroundColor());
}

}  // namespace
}  // namespace tiklowelko
