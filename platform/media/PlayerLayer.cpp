/*
 * Works out what a player's layer draws and where: both methods require a player whose current
 * item is ready to play, otherwise the rectangle is empty and the image null.
 */
#include "platform/media/PlayerLayer.h"

#include <algorithm>

#include "platform/media/Player.h"
#include "platform/ui/Image.h"

namespace platform::media {

ui::Rect PlayerLayer::videoRect() const {
    if (!player_ || !player_->currentItem() || player_->currentItem()->status() != PlayerStatus::ReadyToPlay) return {};
    const ui::Size film = player_->currentItem()->presentationSize();
    const ui::Rect b = bounds();
    if (film.width <= 0 || film.height <= 0 || b.isEmpty()) return {};
    // The smaller ratio lets the whole film fit. A 1920x1080 film in 200x200 bounds scales by
    // 200/1920, giving 200x112.5, centred 43.75 below the top.
    const double scale = std::min(b.width() / film.width, b.height() / film.height);
    const double w = film.width * scale, h = film.height * scale;
    return {b.x() + (b.width() - w) / 2, b.y() + (b.height() - h) / 2, w, h};
}

std::shared_ptr<const ui::Image> PlayerLayer::drawnImage() const {
    if (!player_ || !player_->currentItem() || player_->currentItem()->status() != PlayerStatus::ReadyToPlay) return nullptr;
    return player_->currentStill();
}

}  // namespace platform::media
