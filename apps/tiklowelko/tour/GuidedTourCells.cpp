/*
 * Draws the tour's check marks and computes the sizes and frames of its header and rows. A row's
 * height and its layout both go through textLabelFrameForCellWithWidth, so the space reserved for
 * a title and the place it is put follow the same rules. Header cells share one static progress
 * ring, which layoutSubviews moves into the cell being laid out, while each cell has its own title
 * and mark. Setters record or show state, and frames are set in layoutSubviews. Measurements are
 * snapped to device pixels through the screen's scale.
 */
#include "apps/tiklowelko/tour/GuidedTourCells.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "apps/tiklowelko/support/ScreenMetrics.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/companionsetup/ProgressView.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayoutDirection.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace ui = platform::ui;

namespace {

// Used as the height bound when measuring, so that width alone decides how the text wraps.
constexpr double kUnlimited = std::numeric_limits<double>::max();

ui::Color checkmarkColor() { return ui::Color{5.0 / 255, 1.0, 1.0 / 255, 1}; }

double scale() { return ui::Screen::main().scale(); }
// Rounds up to a whole device pixel, so a measured text is not cut short. At scale 2, 10.2 becomes
// ceil(20.4) / 2 = 10.5, where roundPixels gives 10.
double ceilPixels(double x) { return std::ceil(x * scale()) / scale(); }
double roundPixels(double x) { return std::round(x * scale()) / scale(); }

// The text's size in `font` within `width`, lines unlimited.
ui::Size measure(const std::string& text, const ui::Font& font, double width) {
    // A throwaway label does the measuring. With no line limit, the height tells how many lines
    // the text needs, which callers compare with one or two line heights.
    ui::Label label;
    label.setFont(font);
    label.setNumberOfLines(0);
    label.setText(text);
    return label.sizeThatFits({width, kUnlimited});
}

std::shared_ptr<const ui::Image> strokedCheckmark(ui::Size size, double width, std::initializer_list<ui::Point> path) {
    ui::ImageContext context(size, false, scale());
    context.setStrokeColor(checkmarkColor());
    context.setLineCap(ui::ImageContext::LineCap::Round);
    context.setLineWidth(width);
    const std::vector<ui::Point> points(path);
    context.strokePolyline(points);
    return context.image();
}

}  // namespace

// Check marks.

std::shared_ptr<const ui::Image> OYGuidedTourCheckmarkView::checkmarkImage() const {
    // The path's points belong to the 28 by 28 box that sizeThatFits gives for every proposal; a
    // change of that size needs new points.
    return strokedCheckmark(sizeThatFits({0, 0}), 2.5, {{9, 13}, {12.5, 16.5}, {20.5, 8.5}});
}

void OYGuidedTourCheckmarkView::setChecked(bool checked) {
    // Unchecking a view that was never checked makes nothing. Once made, the image view stays a
    // subview and is only hidden or shown.
    if (checked && !checkmarkImageView_) {
        checkmarkImageView_ = ui::make<ui::ImageView>(checkmarkImage());
        addSubview(checkmarkImageView_);
    }
    if (checkmarkImageView_) checkmarkImageView_->setHidden(!checked);
}

std::shared_ptr<const ui::Image> OYExerciseCompleteIndicatorView::checkmarkImage() {
    // Drawn once, at the screen scale of the first call, and shared by all indicators. The points
    // are laid out for the 24 by 24 box of size().
    static const std::shared_ptr<const ui::Image> image = strokedCheckmark(size(), 3, {{7, 12}, {10, 15}, {16.5, 8}});
    return image;
}

void OYExerciseCompleteIndicatorView::setIsComplete(bool complete) {
    isComplete_ = complete;
    if (complete && !checkmarkImageView_) {
        checkmarkImageView_ = ui::make<ui::ImageView>(checkmarkImage());
        addSubview(checkmarkImageView_);
    }
    if (checkmarkImageView_) checkmarkImageView_->setHidden(!complete);
}

// The header.

const std::shared_ptr<platform::companionsetup::OYCalvrenProgressView>& OYGuidedTourCollectionViewHeaderCell::progressView() {
    // Made on first use and kept for the life of the process, so its progress outlasts any header
    // cell. It is sized here because heightForProgress reads its bounds, possibly before any cell
    // has been laid out.
    static const std::shared_ptr<platform::companionsetup::OYCalvrenProgressView> ring = [] {
        auto view = ui::make<platform::companionsetup::OYCalvrenProgressView>(2);
        view->sizeToFit();
        return view;
    }();
    return ring;
}

const ui::Font& OYGuidedTourCollectionViewHeaderCell::headerLabelFont() {
    static const ui::Font font = ui::Font::system(20, ui::FontWeight::Medium);
    return font;
}

// Adds up the same column that layoutSubviews builds (ring, gap of 6, title) plus 8.5 for the
// margins, then applies a minimum. With a 54-point ring and a 24-point title the sum is 92.5, so
// 110 is returned, or 155 once progress reaches 1. The title is measured at the screen's width
// less 2, so the result fits cells as wide as the screen.
double OYGuidedTourCollectionViewHeaderCell::heightForProgress(float progress) {
    const std::string text = OYLocalizedString(progress >= 1 ? "GUIDED_TOUR_TITLE_COMPLETE" : "GUIDED_TOUR_TITLE");
    const double textHeight = measure(text, headerLabelFont(), ui::Screen::main().bounds().size.width - 2).height;
    const double height = roundPixels(progressView()->bounds().size.height + 6 + textHeight + 8.5);
    return std::max(height, progress >= 1 ? 155.0 : 110.0);
}

OYGuidedTourCollectionViewHeaderCell::OYGuidedTourCollectionViewHeaderCell(ui::Rect frame) : CollectionViewCell(frame) {
    headerLabel_ = ui::make<ui::Label>();
    headerLabel_->setText(OYLocalizedString("GUIDED_TOUR_TITLE"));
    headerLabel_->setFont(headerLabelFont());
    headerLabel_->setTextColor(ui::Color::whiteColor());
    headerLabel_->setBackgroundColor(ui::Color::clear());
    headerLabel_->setNumberOfLines(0);
    contentView().addSubview(headerLabel_);
    // Takes the ring from the header that held it until now; layoutSubviews settles who shows it.
    contentView().addSubview(progressView());
    checkmarkView_ = ui::make<OYGuidedTourCheckmarkView>();
    progressView()->addSubview(checkmarkView_);
}

void OYGuidedTourCollectionViewHeaderCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const ui::Rect B = bounds();
    const auto& ring = progressView();
    // The ring is shared: a cell shown again takes it back.
    if (ring->superview() != &contentView()) contentView().addSubview(ring);
    const ui::Size rs = ring->sizeThatFits({0, 0});
    // One point from the leading edge: the left one, or the right one when the layout runs right
    // to left.
    ring->setFrame({ui::isRightToLeftLayout() ? B.size.width - 1 - rs.width : 1, 1, rs.width, rs.height});
    const ui::Size cs = checkmarkView_->sizeThatFits({0, 0});
    // In the ring's own coordinates, since the mark is its subview: centred, then one point lower.
    // For a height of 54 the mark's top is floor((54 - 28) / 2) + 1 = 14.
    checkmarkView_->setFrame({std::floor((rs.width - cs.width) / 2), std::floor((rs.height - cs.height) / 2) + 1, cs.width, cs.height});
    const double width = B.size.width - 2;
    headerLabel_->setFrame({1, 1 + rs.height + 6, width, headerLabel_->sizeThatFits({width, kUnlimited}).height});
}

void OYGuidedTourCollectionViewHeaderCell::setProgress(float progress) {
    progressView()->setCurrentProgress(progress);
    // The shared ring takes every value, but below 1 nothing resets the title or the mark, so a
    // header that has completed keeps both.
    if (progress < 1) return;
    headerLabel_->setText(OYLocalizedString("GUIDED_TOUR_TITLE_COMPLETE"));
    checkmarkView_->setChecked(true);
}

// The exercise row.

double OYGuidedTourCollectionViewCell::sidePadding() { return OYScreenMetric(10, 11, 11, 12); }
double OYGuidedTourCollectionViewCell::topBottomPadding() { return OYScreenMetric(10, 11, 11, 12); }
// How far above the picture's bottom edge the last baseline of a title beside it lies.
double OYGuidedTourCollectionViewCell::imageBottomBaselineOffset() { return OYScreenMetric(2, 3, 3, 4); }
// From the picture's bottom edge down to the first baseline of a title placed below it.
double OYGuidedTourCollectionViewCell::expandedTextBaselineOffset() { return OYScreenMetric(18, 22.5, 22.5, 23.5); }
double OYGuidedTourCollectionViewCell::checkSidePadding() { return OYScreenMetric(6, 7, 7, 8); }

// The screen variant is read on the first call only, and the font then stays the same for the
// process. Measuring and the label both use it, so line breaks agree.
const ui::Font& OYGuidedTourCollectionViewCell::textLabelFont() {
    static const ui::Font font = [] {
        switch (OYScreenVariant()) {
            case 0: return ui::Font::system(15, ui::FontWeight::Semibold);
            case 3: return ui::Font::system(17, ui::FontWeight::Medium);
            default: return ui::Font::system(16, ui::FontWeight::Medium);
        }
    }();
    return font;
}

ui::Color OYGuidedTourCollectionViewCell::defaultBackgroundColor() { return ui::Color{60.0 / 255, 60.0 / 255, 60.0 / 255, 1}; }
ui::Color OYGuidedTourCollectionViewCell::selectedBackgroundColor() { return ui::Color{70.0 / 255, 70.0 / 255, 70.0 / 255, 1}; }

// Tries three placements in turn: one line beside the picture, two lines beside it, then below it.
// With paddings of 11, a check padding of 7, a width of 200 and a 40 by 40 picture, the text gets
// 200 - 40 - 33 = 127 points for one line, 200 - 40 - 22 - 24 - 7 = 107 for two, and 178 below.
ui::Rect OYGuidedTourCollectionViewCell::textLabelFrameForCellWithWidth(double W, const ui::Image* image, const std::string& text, bool rtl) {
    const double S = sidePadding(), T = topBottomPadding();
    // Without an image the picture counts as 0 by 0, and a title beside it still starts two
    // paddings in.
    const ui::Size picture = image ? image->size() : ui::Size{0, 0};
    const ui::Font& font = textLabelFont();
    const double L = font.lineHeight(), A = font.ascender();
    // The baseline shared by both placements beside the picture: with a padding of 11, a height of
    // 40 and an offset of 3 it is 48.
    const double B = T + picture.height - imageBottomBaselineOffset();
    auto beside = [&](ui::Size measured, double y) {
        const double width = ceilPixels(measured.width), height = ceilPixels(measured.height);
        const double x = rtl ? W - picture.width - 2 * S - width : 2 * S + picture.width;
        return ui::Rect{x, y, width, height};
    };
    // Measured sizes come whole device pixels up: so do the line heights they are held against.
    const ui::Size one = measure(text, font, W - picture.width - 3 * S);
    // A frame's top is its baseline less the ascender, so the single line rests on B.
    if (one.height <= ceilPixels(L)) return beside(one, B - roundPixels(A));
    // Only this attempt gives up width for the check mark, because two lines reach one line
    // higher, towards the mark's corner.
    const ui::Size two = measure(text, font, W - picture.width - 2 * S - OYExerciseCompleteIndicatorView::size().width - checkSidePadding());
    // Starts one line height further up, which puts the second line on the baseline B.
    if (two.height <= ceilPixels(2 * L)) return beside(two, B - roundPixels(A) - roundPixels(L));
    const ui::Size below = measure(text, font, W - 2 * S);
    // The height is capped at two lines, matching the label's limit. The frame spans both side
    // paddings, so it needs no mirroring.
    return ui::Rect{S, roundPixels(T + picture.height + expandedTextBaselineOffset() - A), W - 2 * S, ceilPixels(std::min(below.height, 2 * L))};
}

// The larger of the padded picture and the title's bottom with its padding. Mirroring changes only
// the title's x, so left to right serves for both directions. Pass the width, image and text the
// cell will show, or the height will not match its layout.
double OYGuidedTourCollectionViewCell::heightForCellWithWidth(double W, const ui::Image* image, const std::string& text) {
    const double T = topBottomPadding();
    const double picture = image ? image->size().height : 0;
    const ui::Rect title = textLabelFrameForCellWithWidth(W, image, text, false);
    return std::max(2 * T + picture, ceilPixels(title.origin.y + title.size.height + textLabelFont().descender() + T));
}

OYGuidedTourCollectionViewCell::OYGuidedTourCollectionViewCell(ui::Rect frame) : CollectionViewCell(frame) {
    contentView().setBackgroundColor(defaultBackgroundColor());
    textLabel_ = ui::make<ui::Label>();
    // Must agree with the two-line cap in textLabelFrameForCellWithWidth.
    textLabel_->setNumberOfLines(2);
    textLabel_->setFont(textLabelFont());
    textLabel_->setTextColor(ui::Color::whiteColor());
    textLabel_->setBackgroundColor(ui::Color::clear());
    completeIndicator_ = ui::make<OYExerciseCompleteIndicatorView>();
    imageView_ = ui::make<ui::ImageView>();
    contentView().addSubview(textLabel_);
    contentView().addSubview(completeIndicator_);
    contentView().addSubview(imageView_);
    contentView().layer()->setCornerRadius(OYScreenMetric(16, 18, 18, 18));
    contentView().layer()->setContinuousCorners(true);
}

void OYGuidedTourCollectionViewCell::setSelected(bool selected) {
    CollectionViewCell::setSelected(selected);
    contentView().setBackgroundColor(selected ? selectedBackgroundColor() : defaultBackgroundColor());
}

void OYGuidedTourCollectionViewCell::setIsComplete(bool complete) {
    isComplete_ = complete;
    updateCompletionIndicator();
}

void OYGuidedTourCollectionViewCell::updateCompletionIndicator() { completeIndicator_->setIsComplete(isComplete_); }

// Reuse keeps isComplete_ and just applies it again; the state of the row shown next has to come
// through setIsComplete.
void OYGuidedTourCollectionViewCell::prepareForReuse() {
    CollectionViewCell::prepareForReuse();
    updateCompletionIndicator();
}

// Works from the image and text held at this moment. The picture goes to the leading side and the
// check mark to the opposite top corner, both swapped for right to left.
void OYGuidedTourCollectionViewCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const double W = bounds().size.width;
    const bool rtl = ui::isRightToLeftLayout();
    const ui::Size check = completeIndicator_->sizeThatFits({0, 0});
    completeIndicator_->setFrame({rtl ? checkSidePadding() : W - check.width - checkSidePadding(), OYScreenMetric(8, 9, 9, 10), check.width, check.height});
    const ui::Size picture = imageView_->image() ? imageView_->image()->size() : ui::Size{0, 0};
    imageView_->setFrame({rtl ? W - sidePadding() - picture.width : sidePadding(), topBottomPadding(), picture.width, picture.height});
    textLabel_->setFrame(textLabelFrameForCellWithWidth(W, imageView_->image().get(), textLabel_->text(), rtl));
}

void OYGuidedTourCollectionViewCell::applyLayoutAttributes(const ui::CollectionLayoutAttributes& attributes) {
    const double a = std::fabs(attributes.easing);
    // Scale runs from 1 at rest to 0.6 at full easing in either direction.
    const double s = (1 - a) + 0.6 * a;
    const double H = attributes.bounds().size.height;
    // The edge that stays in place, measured from the centre: the top for positive easing, the
    // bottom otherwise.
    const double d = attributes.easing > 0 ? -H / 2 : H / 2;
    // Scales about that edge by moving it to the origin and back. For a height of 100 and easing
    // 1, d is -50 and the centre moves to 0.6 * 50 - 50 = -20.
    layer()->setTransform(ui::Transform3D::translation(0, d).scaled(s, s, 1).translated(0, -d));
    // The sum is 1.7 - 1.6a, so the row stays opaque until a = 0.4375, has alpha 0.9 at 0.5 and
    // ends at 0.1.
    setAlpha(std::clamp(0.1 * a + 1.7 * (1 - a), 0.1, 1.0));
}

}  // namespace tiklowelko
