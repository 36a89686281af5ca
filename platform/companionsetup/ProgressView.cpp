#include "platform/companionsetup/ProgressView.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/ui/Canvas.h"

namespace platform::companionsetup {

namespace {
constexpr double kRingWidth = 6;
constexpr int kSegments = 120;
}  // namespace

OYCalvrenProgressView::OYCalvrenProgressView(int style, ui::Rect frame) : View(frame), style_(style) {}

void OYCalvrenProgressView::setCurrentProgress(double progress) {
    progress_ = std::clamp(progress, 0.0, 1.0);
}

ui::Size OYCalvrenProgressView::sizeThatFits(ui::Size size) const { return style_ == 2 ? ui::Size{54, 54} : size; }

void OYCalvrenProgressView::draw(ui::Canvas& canvas) const {
    View::draw(canvas);
    const ui::Size size = bounds().size;
    const double radius = std::min(size.width, size.height) / 2 - kRingWidth;
    if (radius <= 0) return;
    const ui::Point centre{size.width / 2, size.height / 2};
    auto ring = [&](double fraction, const ui::Color& color) {
        const int steps = static_cast<int>(std::ceil(kSegments * fraction));
        if (steps == 0) return;
        std::vector<ui::Point> points;
        for (int i = 0; i <= steps; ++i) {
            const double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * fraction * i / steps;
            points.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
        }
        canvas.strokePolyline(points, color, kRingWidth, true);
    };
    ring(1.0, ui::Color::whiteColor().withAlpha(0.2));
    ring(progress_, ui::Color::whiteColor());
}

}  // namespace platform::companionsetup
