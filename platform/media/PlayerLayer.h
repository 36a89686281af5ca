#pragma once
// The layer that shows a player's film: the still of the current time, fitted into its bounds
// keeping the film's aspect (the video rectangle).

#include <memory>

#include "platform/ui/Layer.h"

namespace platform::media {

class Player;

class PlayerLayer : public ui::Layer {
    WRIST_RUNTIME_CLASS(PlayerLayer, ui::Layer)
public:
    static std::shared_ptr<PlayerLayer> make() { return std::make_shared<PlayerLayer>(); }
    const std::shared_ptr<Player>& player() const { return player_; }
    void setPlayer(std::shared_ptr<Player> player) { player_ = std::move(player); }
    // The film's aspect-fitted rectangle; zero without a ready film.
    ui::Rect videoRect() const;
    std::shared_ptr<const ui::Image> drawnImage() const override;
    ui::Rect drawnImageRect() const override { return videoRect(); }

private:
    std::shared_ptr<Player> player_;
};

}  // namespace platform::media
