/*
 * Draws a spinner and a row of page dots from a few stored fields. Both ignore the size offered to
 * sizeThatFits(): the spinner answers with the size fixed at construction, the dots with a width
 * worked out from the page count.
 */
#include "platform/ui/Indicators.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Canvas.h"

namespace platform::ui {

ActivityIndicatorView::ActivityIndicatorView(int style) : View(Rect{}), style_(style) {
    const double side = style == 0 ? 37 : 20;
    size_ = {side, side};
    setFrame({{0, 0}, size_});
    setUserInteractionEnabled(false);
}

ActivityIndicatorView::ActivityIndicatorView(Size size) : View(Rect{{0, 0}, size}), size_(size) {
    setUserInteractionEnabled(false);
}

Size ActivityIndicatorView::sizeThatFits(Size) const { return size_; }

void ActivityIndicatorView::draw(Canvas& canvas) const {
    // Twelve spokes, brighter towards the front.
    const Rect b = bounds();
    const double r = std::min(b.width(), b.height()) / 2;
    for (int i = 0; i < 12; ++i) {
        const double angle = i * M_PI / 6;
        const Point inner{b.midX() + std::cos(angle) * r * 0.45, b.midY() + std::sin(angle) * r * 0.45};
        const Point outer{b.midX() + std::cos(angle) * r * 0.95, b.midY() + std::sin(angle) * r * 0.95};
        const Point spoke[] = {inner, outer};
        // Opacity climbs from 0.25 at spoke 0 to 1 at spoke 11. The width is an eighth of the
        // radius but at least 1.5, so a 20-point spinner (radius 10, giving 1.25) uses 1.5.
        canvas.strokePolyline(spoke, Color::white(1, 0.25 + 0.75 * i / 11.0), std::max(1.5, r / 8), true);
    }
}

PageIndicatorView::PageIndicatorView(std::size_t pages) : View(Rect{}), pages_(pages) {}

Size PageIndicatorView::sizeThatFits(Size) const {
    // Without this, `pages_ - 1` would wrap round to a huge unsigned number.
    if (pages_ == 0) return {0, 0};
    // Three pages need 3 * 6 + 2 * 4 = 26 points.
    return {static_cast<double>(pages_) * 6 + static_cast<double>(pages_ - 1) * 4, 6};
}

void PageIndicatorView::draw(Canvas& canvas) const {
    // The step of 10 is a 6-point dot plus its 4-point gap, as in sizeThatFits(); the row starts
    // at the left edge.
    for (std::size_t i = 0; i < pages_; ++i)
        canvas.fillRoundedRect({static_cast<double>(i) * 10, (bounds().height() - 6) / 2, 6, 6}, 3,
                               Color::white(1, i == current_ ? 1.0 : 0.35));
}

std::string PageIndicatorView::describedText() const {
    // The stored page counts from zero, so page 0 of 3 reads "1/3".
    return std::to_string(current_ + 1) + "/" + std::to_string(pages_);
}

}  // namespace platform::ui
