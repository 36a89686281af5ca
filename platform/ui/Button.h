#pragma once
// Buttons: a title label and an image view laid out side by side, with a title, title colour,
// image and background image per state. A system button tints its title and template images;
// a button with a background tint draws a rounded plate (the wrist device's pill buttons).

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Control.h"

namespace platform::ui {

class Image;
class ImageView;
class Label;

enum class ButtonType { Custom = 0, System = 1 };

class Button : public Control {
    WRIST_RUNTIME_CLASS(Button, Control)
public:
    explicit Button(ButtonType type = ButtonType::Custom, Rect frame = {});
    static std::shared_ptr<Button> withType(ButtonType type) { return make<Button>(type); }

    ButtonType buttonType() const { return type_; }
    void setTitle(std::string title, std::uint32_t state = ControlState::Normal);
    std::string title(std::uint32_t state = ControlState::Normal) const;
    void setTitleColor(Color color, std::uint32_t state = ControlState::Normal);
    void setImage(std::shared_ptr<const Image> image, std::uint32_t state = ControlState::Normal);
    std::shared_ptr<const Image> image(std::uint32_t state = ControlState::Normal) const;
    void setBackgroundImage(std::shared_ptr<const Image> image, std::uint32_t state = ControlState::Normal);
    std::shared_ptr<const Image> backgroundImage(std::uint32_t state = ControlState::Normal) const;
    Label& titleLabel() const { return *titleLabel_; }
    ImageView& imageView() const { return *imageView_; }

    // The wrist device's button plate: a fill in `tint` with rounded corners.
    void setBackgroundTint(std::optional<Color> tint) { backgroundTint_ = tint; }
    void setBackgroundCornerRadius(double radius) { cornerRadius_ = radius; }
    double backgroundCornerRadius() const { return cornerRadius_; }
    static double pillCornerRadius() { return 9.5; }
    // The press "charge" effect: recorded, drawn as nothing.
    void setChargeEnabled(bool enabled) { chargeEnabled_ = enabled; }
    void setCharge(double charge) { charge_ = charge; }
    double charge() const { return charge_; }
    bool isChargeEnabled() const { return chargeEnabled_; }

    void setEnabled(bool enabled) override;
    void setSelected(bool selected) override;
    void setHighlighted(bool highlighted) override;
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void draw(Canvas& canvas) const override;
    void tintColorDidChange() override { applyColors(); }
    std::string describedText() const override { return title(state()); }
    std::string describedImage() const override;

private:
    template <class T>
    std::optional<T> forState(const std::map<std::uint32_t, T>& table, std::uint32_t state) const;
    void refresh();
    void applyColors();

    ButtonType type_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    std::map<std::uint32_t, std::string> titles_;
    std::map<std::uint32_t, Color> titleColors_;
    std::map<std::uint32_t, std::shared_ptr<const Image>> images_;
    std::map<std::uint32_t, std::shared_ptr<const Image>> backgrounds_;
    std::optional<Color> backgroundTint_;
    double cornerRadius_ = 0;
    bool chargeEnabled_ = false;
    double charge_ = 0;
};

}  // namespace platform::ui
