#pragma once
// A text view: attributed text inside a text container inset, with line-fragment padding on
// both sides; not editable here (there is no keyboard). Scrolls when its text is taller.

#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"

namespace platform::ui {

class TextView : public ScrollView {
    WRIST_RUNTIME_CLASS(TextView, ScrollView)
public:
    explicit TextView(Rect frame = {});

    const AttributedString& attributedText() const { return text_; }
    void setAttributedText(AttributedString text);
    void setText(std::string text) { setAttributedText(AttributedString(std::move(text))); }
    const Font& font() const { return font_; }
    void setFont(const Font& font) { font_ = font; }
    const Color& textColor() const { return color_; }
    void setTextColor(const Color& color) { color_ = color; }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    EdgeInsets textContainerInset() const { return inset_; }
    void setTextContainerInset(const EdgeInsets& inset) { inset_ = inset; }
    double lineFragmentPadding() const { return padding_; }
    void setLineFragmentPadding(double padding) { padding_ = padding; }
    bool usesFontLeading() const { return usesFontLeading_; }
    void setUsesFontLeading(bool uses) { usesFontLeading_ = uses; }

    TextLayout layoutInWidth(double width) const;
    // The text's size within `size.width` (0: unwrapped), insets and padding included.
    Size sizeThatFits(Size size) const override;
    void draw(Canvas& canvas) const override;
    std::string describedText() const override { return text_.string(); }

private:
    AttributedString text_;
    Font font_ = Font::system(12);
    Color color_ = Color::black();
    bool editable_ = true, selectable_ = true, usesFontLeading_ = true;
    EdgeInsets inset_{8, 0, 8, 0};
    double padding_ = 5;
};

}  // namespace platform::ui
