/*
 * Shows one cell of a sprite sheet at a time by moving a sheet-sized sublayer under a clipping
 * view. startAnimating records the wish in wantsToBeAnimating_ before it checks for an image, a
 * non-empty frame and a loaded sheet, so a refused start is not lost: setFrame, didMoveToSuperview
 * and setImagesLoaded call it again while the wish stands. stopAnimating clears the wish, and
 * setSpriteImage goes through it, so that setter by itself leaves the view idle.
 */
#include "apps/tiklowelko/tour/ImageAnimationView.h"

#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"

namespace tiklowelko {

namespace ui = platform::ui;

OYImageAnimationView::OYImageAnimationView(ui::Rect frame) : View(frame) {
    setClipsToBounds(true);
    setFramesPerSecond(60);
    imageLayer_ = ui::Layer::make();
    layer()->addSublayer(imageLayer_);
}

void OYImageAnimationView::setAnimationImagesWithMapNamed(const std::string& name, std::int32_t columns,
                                                          std::int32_t frames, double) {
    auto image = ui::Image::named(name);
    OYSetupLog("%{public}@ -> %{public}@", name, image);
    // Setting the sheet stops a running animation and ends the wish (the owner starts again); a
    // request still waiting for a sheet is carried out once this one is in.
    const bool wanted = deferringAnimation_ || (wantsToBeAnimating_ && !isAnimating());
    // The wish has to be read before this call, because it runs stopAnimating, which clears both
    // flags the wish is read from.
    setSpriteImage(std::move(image));
    setSpriteColumnCount(columns);
    setSpriteFrameCount(frames);
    imagesLoaded_ = true;
    if (wanted) startAnimating();
}

void OYImageAnimationView::setSpriteImage(std::shared_ptr<const ui::Image> image) {
    stopAnimating();
    spriteImage_ = std::move(image);
    imageLayer_->setContents(spriteImage_);
    setNeedsLayout();
}

void OYImageAnimationView::setImagesLoaded(bool loaded) {
    imagesLoaded_ = loaded;
    if (wantsToBeAnimating_) startAnimating();
}

ui::Size OYImageAnimationView::sizeThatFits(ui::Size) const {
    if (!imagesLoaded_ || !spriteImage_ || !countsUsable()) return {90, 60};
    const ui::Size sheet = spriteImage_->size();
    // Rounds up so that a partly filled last row counts: with 10 columns, 230 frames give 23 rows
    // and 231 give 24.
    const std::int32_t rows = (spriteFrameCount_ + spriteColumnCount_ - 1) / spriteColumnCount_;
    return {sheet.width / static_cast<double>(spriteColumnCount_), sheet.height / static_cast<double>(rows)};
}

void OYImageAnimationView::layoutSubviews() {
    if (!imagesLoaded_) return;
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    imageLayer_->setFrame({{0, 0}, spriteImage_ ? spriteImage_->size() : ui::Size{}});
    ui::Transaction::commit();
}

void OYImageAnimationView::setFrame(const ui::Rect& frame) {
    View::setFrame(frame);
    OYSetupLog("setFrame: (%{public}@) (_wantsToBeAnimating %{public}@)", ui::describe(frame), wantsToBeAnimating_ ? 1 : 0);
    // A running animation is left alone here, since startAnimating returns early for it; this only
    // retries a start that was refused, for example because the frame was empty.
    if (wantsToBeAnimating_) startAnimating();
}

void OYImageAnimationView::didMoveToSuperview() {
    OYSetupLog("didMoveToSuperview (_wantsToBeAnimating %{public}@)", wantsToBeAnimating_ ? 1 : 0);
    if (wantsToBeAnimating_) startAnimating();
}

// The layer's animation is the only record of running; no flag has to be kept in line with it.
bool OYImageAnimationView::isAnimating() const { return imageLayer_->animationForKey(kPositionKeyframeAnimationKey) != nullptr; }

void OYImageAnimationView::startAnimating() {
    wantsToBeAnimating_ = true;
    if (!spriteImage_ || frame().isEmpty() || isAnimating()) {
        OYSetupLog("Couldn't play here. [%{public}@] [%{public}@] [%{public}@]", spriteImage_, ui::describe(frame()), isAnimating() ? 1 : 0);
        return;
    }
    // Reached when setSpriteImage has supplied a sheet but setImagesLoaded(true) has not come yet;
    // that call starts the animation.
    if (!imagesLoaded_) {
        deferringAnimation_ = true;
        return;
    }
    deferringAnimation_ = false;
    if (!countsUsable() || framesPerSecond_ == 0) {
        // Nothing sensible to show: stay idle rather than divide by zero.
        OYSetupLog("Sprite counts %d of %d columns cannot animate", spriteFrameCount_, spriteColumnCount_);
        return;
    }
    const ui::Size frameSize = sizeThatFits({});
    const ui::Size sheet = spriteImage_->size();
    auto animation = std::make_shared<ui::KeyframeAnimation>();
    animation->keyPath = "position";
    for (std::int32_t i = 0; i < spriteFrameCount_; ++i) {
        const std::int32_t r = i / spriteColumnCount_, c = i % spriteColumnCount_;
        // The layer's position is its centre, so frame 0 needs half the sheet, and later frames
        // shift it left by columns and up by rows. With a 90 x 138 sheet of 9 x 6 frames in 10
        // columns, frame 12 is column 2 of row 1 and gives (45 - 18, 69 - 6) = (27, 63).
        animation->values.push_back(ui::Point{sheet.width / 2 - frameSize.width * c, sheet.height / 2 - frameSize.height * r});
    }
    // Discrete holds each position and then jumps; interpolated values would slide the sheet
    // across the view.
    animation->calculationMode = ui::CalculationMode::Discrete;
    animation->duration = static_cast<double>(spriteFrameCount_) / framesPerSecond_;
    animation->repeatCount = ui::kRepeatForever;
    imageLayer_->addAnimation(animation, kPositionKeyframeAnimationKey);
}

void OYImageAnimationView::stopAnimating() {
    wantsToBeAnimating_ = false;
    deferringAnimation_ = false;
    imageLayer_->removeAnimation(kPositionKeyframeAnimationKey);
}

}  // namespace tiklowelko
