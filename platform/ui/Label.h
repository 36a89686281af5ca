#pragma once
// A label: one or more lines of (attributed) text, laid out by the fixed metric table and drawn
// centred vertically in its bounds.

#include <optional>
#include <string>

#include "platform/ui/Text.h"
#include "platform/ui/View.h"

namespace platform::ui {

class Label : public View {
    WRIST_RUNTIME_CLASS(Label, View)
public:
    explicit Label(Rect frame = {});

    const std::string& text() const { return text_.string(); }
    void setText(std::string text);
    const AttributedString& attributedText() const { return text_; }
    void setAttributedText(AttributedString text);
    const Font& font() const { return font_; }
    void setFont(const Font& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    std::size_t numberOfLines() const { return lines_; }
    void setNumberOfLines(std::size_t lines);
    LineBreakMode lineBreakMode() const { return lineBreak_; }
    void setLineBreakMode(LineBreakMode mode);
    bool adjustsFontSizeToFitWidth() const { return adjustsFont_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts) { adjustsFont_ = adjusts; }
    // Moves the label so that its first line's baseline sits at `y` in its superview.
    void setFirstLineBaselineFrameOriginY(double y);
    // Where the first line's baseline sits in the superview now.
    double firstLineBaselineY() const;

    // The text laid out in `width` (infinite: unwrapped), with the label's line limit.
    TextLayout layoutInWidth(double width) const;
    Size sizeThatFits(Size size) const override;
    void draw(Canvas& canvas) const override;
    std::string describedText() const override { return text_.string(); }

    // Defaults for labels inside views of one class (the platform's appearance proxy), applied
    // when such a label moves into a window.
    struct Appearance {
        std::optional<Color> textColor;
        std::optional<Color> backgroundColor;
    };
    static void setAppearanceWhenContainedIn(const std::string& containerClass, Appearance appearance);
    void didMoveToWindow() override;

private:
    AttributedString text_;
    Font font_ = Font::system(17);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    std::size_t lines_ = 1;
    LineBreakMode lineBreak_ = LineBreakMode::TruncateTail;
    bool adjustsFont_ = false;
    bool appearanceApplied_ = false;
};

}  // namespace platform::ui
