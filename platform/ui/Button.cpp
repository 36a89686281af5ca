/*
 * Keeps a button's label and image view in step with its current state. Setting a title, title
 * colour or image stores it in a table keyed by state bits, and refresh() then resolves the tables
 * for the current state, writes the results into the two subviews and asks for a new layout.
 * sizeThatFits() and layoutSubviews() measure what refresh() last left in those subviews. The
 * background image and the tinted plate have no subview: draw() paints them itself.
 */
#include "platform/ui/Button.h"

#include <algorithm>

#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainThreadChecks.h"

namespace platform::ui {

namespace {
constexpr double kTitlePadding = 4;
constexpr double kImageTitleGap = 2;
}  // namespace

Button::Button(ButtonType type, Rect frame) : Control(frame), type_(type) {
    // Both subviews are made before refresh() runs, because it writes through these pointers,
    // which are null until then.
    titleLabel_ = make<Label>();
    titleLabel_->setFont(Font::system(type == ButtonType::System ? 16 : 15));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    imageView_ = make<ImageView>();
    addSubview(imageView_);
    addSubview(titleLabel_);
    refresh();
}

// The lookup takes the whole bit combination, not bit by bit: with entries for Normal and
// Highlighted only, a highlighted and selected button (1 | 4 = 5) finds no entry for 5 and gets
// the Normal one. A null image stored for a state counts as an entry, so it hides the Normal image
// there.
template <class T>
std::optional<T> Button::forState(const std::map<std::uint32_t, T>& table, std::uint32_t state) const {
    if (auto it = table.find(state); it != table.end()) return it->second;
    if (auto it = table.find(ControlState::Normal); it != table.end()) return it->second;
    return std::nullopt;
}

void Button::setTitle(std::string title, std::uint32_t state) {
    checkMainThread("button title");
    titles_[state] = std::move(title);
    refresh();
}

std::string Button::title(std::uint32_t state) const { return forState(titles_, state).value_or(""); }

void Button::setTitleColor(Color color, std::uint32_t state) {
    checkMainThread("button title colour");
    titleColors_[state] = color;
    refresh();
}

void Button::setImage(std::shared_ptr<const Image> image, std::uint32_t state) {
    checkMainThread("button image");
    images_[state] = std::move(image);
    refresh();
}

std::shared_ptr<const Image> Button::image(std::uint32_t state) const {
    return forState(images_, state).value_or(nullptr);
}

void Button::setBackgroundImage(std::shared_ptr<const Image> image, std::uint32_t state) {
    checkMainThread("button background");
    backgrounds_[state] = std::move(image);
}

std::shared_ptr<const Image> Button::backgroundImage(std::uint32_t state) const {
    return forState(backgrounds_, state).value_or(nullptr);
}

// In these three overrides the base call comes first, because refresh() reads state(), which is
// built from the flag the base sets.
void Button::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    refresh();
}

void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    refresh();
}

void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    refresh();
}

// Kept apart from refresh() so that a tint change can recolour the subviews without resolving the
// title and image again.
void Button::applyColors() {
    std::optional<Color> color = forState(titleColors_, state());
    if (!color) color = type_ == ButtonType::System ? tintColor() : Color::whiteColor();
    // The fade multiplies the colour's own alpha, so 0.8 becomes 0.28. It also applies to a colour
    // set for the Disabled state itself.
    if (!isEnabled()) color = color->withAlpha(color->alpha * 0.35);
    titleLabel_->setTextColor(*color);
    imageView_->setTintColor(tintColor());
}

void Button::refresh() {
    const std::uint32_t s = state();
    titleLabel_->setText(title(s));
    applyColors();
    // The template version goes only to the image view; the table keeps the image that was set, so
    // image() still returns that one.
    auto img = image(s);
    // A system button draws its images as templates in the tint.
    if (img && type_ == ButtonType::System && img->renderingMode() == ImageRenderingMode::Automatic)
        img = img->withRenderingMode(ImageRenderingMode::AlwaysTemplate);
    imageView_->setImage(img);
    imageView_->setAlpha(isEnabled() ? 1.0 : 0.35);
    setNeedsLayout();
}

// A 40 by 18 title beside a 20 by 20 image gives 40 + 20 + 2 + 2 * 4 = 70 wide and 20 high. The
// gap needs both parts, the padding only a title.
Size Button::sizeThatFits(Size) const {
    const Size text = titleLabel_->text().empty() ? Size{} : titleLabel_->sizeThatFits({0, 0});
    const Size picture = imageView_->image() ? imageView_->image()->size() : Size{};
    double width = text.width + picture.width;
    if (text.width > 0 && picture.width > 0) width += kImageTitleGap;
    if (text.width > 0) width += 2 * kTitlePadding;
    double height = std::max(text.height, picture.height);
    // The background sets the size only when neither title nor image adds any width.
    if (auto background = backgroundImage(state()); background && width == 0) return background->size();
    return {width, height};
}

void Button::layoutSubviews() {
    const Rect b = bounds();
    const Size text = titleLabel_->text().empty() ? Size{} : titleLabel_->sizeThatFits({0, 0});
    const Size picture = imageView_->image() ? imageView_->image()->size() : Size{};
    const double gap = text.width > 0 && picture.width > 0 ? kImageTitleGap : 0;
    // The image keeps its full width and the title takes what is left, never less than 0. In
    // bounds 60 wide with a 20 wide image, a 50 wide title is cut to 38 and fills the row; a 20
    // wide title gives content of 42, which starts at x = 9.
    const double content = picture.width + gap + std::min(text.width, std::max(0.0, b.width() - picture.width - gap));
    double x = b.x() + (b.width() - content) / 2;
    imageView_->setFrame({x, b.y() + (b.height() - picture.height) / 2, picture.width, picture.height});
    x += picture.width + gap;
    titleLabel_->setFrame({x, b.y() + (b.height() - text.height) / 2, content - picture.width - gap, text.height});
    if (shouldReverseLayoutDirection() && picture.width > 0 && text.width > 0) {
        // The image follows the title in a right-to-left layout.
        Rect title = titleLabel_->frame();
        Rect image = imageView_->frame();
        // The title takes the left edge the image had, so the pair stays centred: with the 42 wide
        // content above, the title spans 9 to 29 and the image 31 to 51.
        title.origin.x = b.x() + (b.width() - content) / 2;
        image.origin.x = title.maxX() + gap;
        titleLabel_->setFrame(title);
        imageView_->setFrame(image);
    }
}

void Button::draw(Canvas& canvas) const {
    // The plate is painted before the background image, so the image lies over it.
    if (backgroundTint_) canvas.fillRoundedRect(bounds(), cornerRadius_, *backgroundTint_);
    if (auto background = backgroundImage(state())) canvas.drawImage(*background, bounds());
}

std::string Button::describedImage() const {
    auto img = image(state());
    return img ? img->name() : std::string();
}

}  // namespace platform::ui
