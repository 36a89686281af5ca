/*
 * Keeps a label's text and style and lays the text out afresh whenever it is measured, aligned by
 * baseline or drawn; no layout is cached. layoutInWidth() is the common route, so those uses agree
 * on font, line limit and line breaks. The text setters also ask for a new layout pass, while the
 * style setters only store their value. Appearance defaults sit in one process-wide table and
 * reach a label when it enters a window.
 */
#include "platform/ui/Label.h"

#include <map>

#include "platform/ui/Canvas.h"
#include "platform/ui/MainThreadChecks.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {
// A function-local static is built on first use, so callers need not care about static
// initialisation order.
std::map<std::string, Label::Appearance>& appearances() {
    static std::map<std::string, Label::Appearance> table;
    return table;
}
}  // namespace

Label::Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(std::string text) {
    checkMainThread("label text");
    text_ = AttributedString(std::move(text));
    setNeedsLayout();
}

void Label::setAttributedText(AttributedString text) {
    checkMainThread("label text");
    text_ = std::move(text);
    setNeedsLayout();
}

void Label::setFont(const Font& font) {
    checkMainThread("label font");
    font_ = font;
}

void Label::setTextColor(const Color& color) {
    checkMainThread("label colour");
    textColor_ = color;
}

void Label::setTextAlignment(TextAlignment alignment) {
    checkMainThread("label alignment");
    alignment_ = alignment;
}

void Label::setNumberOfLines(std::size_t lines) {
    checkMainThread("label lines");
    lines_ = lines;
}

void Label::setLineBreakMode(LineBreakMode mode) {
    checkMainThread("label line breaks");
    lineBreak_ = mode;
}

TextLayout Label::layoutInWidth(double width) const {
    TextLayoutOptions options;
    options.width = width;
    options.maximumLines = lines_;
    options.font = font_;
    options.color = textColor_;
    options.alignment = alignment_;
    options.lineBreakMode = lineBreak_;
    return layoutText(text_, options);
}

Size Label::sizeThatFits(Size size) const {
    // A width of zero or less means no limit, so the text is measured unwrapped.
    const double width = size.width > 0 ? size.width : std::numeric_limits<double>::infinity();
    const TextLayout layout = layoutInWidth(width);
    const double scale = Screen::main().scale();
    return {ceilToPixel(layout.size.width, scale), ceilToPixel(layout.size.height, scale)};
}

namespace {
// The text is centred vertically in the bounds: its first baseline sits this far down.
double baselineOffset(const Label& label, const Rect& frame) {
    // Half the spare height plus the baseline within the text: a frame 40 high, text 20 high and a
    // baseline at 15 give 10 + 15 = 25. Text taller than the frame makes the first part negative.
    const TextLayout layout = label.layoutInWidth(frame.width());
    return (frame.height() - layout.size.height) / 2 + layout.firstBaseline();
}
}  // namespace

void Label::setFirstLineBaselineFrameOriginY(double y) {
    const Rect f = frame();
    // The offset depends on the frame's size, the text and the style but not on its origin, so one
    // subtraction is exact. Set those first; a later change moves the baseline.
    setFrame({f.x(), y - baselineOffset(*this, f), f.width(), f.height()});
}

double Label::firstLineBaselineY() const {
    const Rect f = frame();
    return f.y() + baselineOffset(*this, f);
}

void Label::draw(Canvas& canvas) const {
    const Rect b = bounds();
    TextLayout layout = layoutInWidth(b.width());
    if (adjustsFont_ && lines_ == 1 && layout.size.width > b.width() && layout.size.width > 0) {
        // Shrinks the font until the line fits.
        const double factor = b.width() / layout.size.width;
        TextLayoutOptions options;
        options.width = b.width();
        options.maximumLines = 1;
        options.font = font_.withSize(font_.pointSize() * factor);
        options.color = textColor_;
        options.alignment = alignment_;
        options.lineBreakMode = lineBreak_;
        layout = layoutText(text_, options);
    }
    canvas.drawText(layout, {b.x(), b.y() + (b.height() - layout.size.height) / 2});
}

// A second call for the same class replaces the whole entry. Labels that already took their
// defaults are not updated.
void Label::setAppearanceWhenContainedIn(const std::string& containerClass, Appearance appearance) {
    appearances()[containerClass] = appearance;
}

void Label::didMoveToWindow() {
    // Defaults are applied once. The flag is set only on a match, so a label that found none
    // searches again at its next move into a window.
    if (appearanceApplied_ || !window()) return;
    // The nearest superview wins, and for each one its own class is tried before its superclasses.
    // The search stops at the first entry found; entries are not merged.
    for (View* v = superview(); v; v = v->superview()) {
        const runtime::Class* cls = v->objectClass();
        for (; cls; cls = cls->superclass()) {
            auto it = appearances().find(cls->name());
            if (it == appearances().end()) continue;
            if (it->second.textColor) textColor_ = *it->second.textColor;
            if (it->second.backgroundColor) setBackgroundColor(it->second.backgroundColor);
            appearanceApplied_ = true;
            return;
        }
    }
}

}  // namespace platform::ui
