#pragma once
// A looping frame animation from one sprite sheet: frames lie in rows of a fixed number of
// columns, and a discrete key-frame animation of the sheet layer's position moves one frame at a
// time behind the view's clipping bounds, so nothing is drawn per frame. A request made before
// the view has a size or its sheet is kept and carried out once both are there.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace platform::ui {
class Image;
class Layer;
}  // namespace platform::ui

namespace tiklowelko {

inline constexpr const char* kPositionKeyframeAnimationKey = "PositionKeyframeAnimation";

class OYImageAnimationView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(OYImageAnimationView, platform::ui::View)
public:
    explicit OYImageAnimationView(platform::ui::Rect frame = {});

    // Loads the named sheet; `duration` is accepted and not used (the rate is framesPerSecond).
    void setAnimationImagesWithMapNamed(const std::string& name, std::int32_t columns, std::int32_t frames, double duration);
    void setSpriteImage(std::shared_ptr<const platform::ui::Image> image);
    void setSpriteColumnCount(std::int32_t columns) { spriteColumnCount_ = columns; }
    void setSpriteFrameCount(std::int32_t frames) { spriteFrameCount_ = frames; }
    void setFramesPerSecond(std::uint32_t fps) { framesPerSecond_ = fps; }
    void setImagesLoaded(bool loaded);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;

    bool imagesLoaded() const { return imagesLoaded_; }
    bool deferringAnimation() const { return deferringAnimation_; }
    bool wantsToBeAnimating() const { return wantsToBeAnimating_; }
    std::int32_t spriteFrameCount() const { return spriteFrameCount_; }
    std::int32_t spriteColumnCount() const { return spriteColumnCount_; }
    std::uint32_t framesPerSecond() const { return framesPerSecond_; }
    const std::shared_ptr<platform::ui::Layer>& imageLayer() const { return imageLayer_; }
    const std::shared_ptr<const platform::ui::Image>& spriteImage() const { return spriteImage_; }

    // One sprite frame: 90 x 60 before a sheet is loaded (or when its counts are not positive).
    platform::ui::Size sizeThatFits(platform::ui::Size size) const override;
    void layoutSubviews() override;
    void setFrame(const platform::ui::Rect& frame) override;
    void didMoveToSuperview() override;

private:
    bool countsUsable() const { return spriteColumnCount_ > 0 && spriteFrameCount_ > 0; }

    bool imagesLoaded_ = false;
    bool deferringAnimation_ = false;
    bool wantsToBeAnimating_ = false;
    std::shared_ptr<platform::ui::Layer> imageLayer_;
    std::shared_ptr<const platform::ui::Image> spriteImage_;
    std::int32_t spriteFrameCount_ = 0;
    std::int32_t spriteColumnCount_ = 0;
    std::uint32_t framesPerSecond_ = 60;
};

}  // namespace tiklowelko
