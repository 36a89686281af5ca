#include "platform/ui/TextView.h"

#include <algorithm>

#include "platform/ui/Canvas.h"
#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

TextView::TextView(Rect frame) : ScrollView(frame) {}

void TextView::setAttributedText(AttributedString text) {
    checkMainThread("text view text");
    text_ = std::move(text);
    setNeedsLayout();
}

TextLayout TextView::layoutInWidth(double width) const {
    TextLayoutOptions options;
    options.width = width;
    options.font = font_;
    options.color = color_;
    return layoutText(text_, options);
}

Size TextView::sizeThatFits(Size size) const {
    const double horizontal = inset_.left + inset_.right + 2 * padding_;
    const double width = size.width > 0 ? std::max(0.0, size.width - horizontal) : std::numeric_limits<double>::infinity();
    const TextLayout layout = layoutInWidth(width);
    const double scale = Screen::main().scale();
    const double fittedWidth = size.width > 0 ? size.width : layout.size.width + horizontal;
    return {ceilToPixel(fittedWidth, scale), ceilToPixel(layout.size.height + inset_.top + inset_.bottom, scale)};
}

void TextView::draw(Canvas& canvas) const {
    const Rect b = bounds();
    const double width = std::max(0.0, b.width() - inset_.left - inset_.right - 2 * padding_);
    // Content coordinates: the text scrolls with the bounds origin.
    canvas.drawText(layoutInWidth(width), {inset_.left + padding_, inset_.top});
}

}  // namespace platform::ui
