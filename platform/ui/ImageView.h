#pragma once
// Shows an image scaled to its bounds; a template image (or any image in a tinted view with
// template rendering) is drawn in the tint colour, and an image that flips for right-to-left
// layout is mirrored in such a layout.

#include <memory>

#include "platform/ui/View.h"

namespace platform::ui {

class Image;

class ImageView : public View {
    WRIST_RUNTIME_CLASS(ImageView, View)
public:
    explicit ImageView(std::shared_ptr<const Image> image = nullptr);

    const std::shared_ptr<const Image>& image() const { return image_; }
    void setImage(std::shared_ptr<const Image> image);
    // Its image's size (zero without one).
    Size sizeThatFits(Size size) const override;
    void draw(Canvas& canvas) const override;
    std::string describedImage() const override;

private:
    std::shared_ptr<const Image> image_;
};

}  // namespace platform::ui
