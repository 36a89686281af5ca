/*
 * Holds a shared Image and passes it to the canvas with the view's bounds at draw time; the frame
 * takes the image's size only in the constructor, so setImage() leaves the frame as it was.
 */
#include "platform/ui/ImageView.h"

#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/MainThreadChecks.h"

namespace platform::ui {

ImageView::ImageView(std::shared_ptr<const Image> image) : View(Rect{}), image_(std::move(image)) {
    if (image_) setFrame({{0, 0}, image_->size()});
    setUserInteractionEnabled(false);
}

void ImageView::setImage(std::shared_ptr<const Image> image) {
    checkMainThread("image view image");
    image_ = std::move(image);
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }

void ImageView::draw(Canvas& canvas) const {
    if (!image_) return;
    std::optional<Color> tint;
    // Only AlwaysTemplate passes a tint; Automatic and AlwaysOriginal go to the canvas without
    // one.
    if (image_->renderingMode() == ImageRenderingMode::AlwaysTemplate) tint = tintColor();
    canvas.drawImage(*image_, bounds(), tint, image_->flipsForRightToLeftLayoutDirection() && shouldReverseLayoutDirection());
}

std::string ImageView::describedImage() const { return image_ ? image_->name() : std::string(); }

}  // namespace platform::ui
