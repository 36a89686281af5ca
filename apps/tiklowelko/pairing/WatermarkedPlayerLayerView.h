#pragma once
// The full-screen view that shows the pairing film and lays the pairing pattern over it. Its
// backing layer is the player layer; above it one plain layer, the watermark layer, shows the
// current pattern frame, swapped ten times a second through the 32 frames of the payload. The
// frames have zero alpha and are composited with the normal blend, so their small signed colour
// values add to the film under them.
//
// setWatermarkData may be called on any thread and generates the frames there; the frames are
// published, and every layer change made, on the main queue. Each request takes a generation
// number; frames of a request overtaken by a later one, or by a clean-up, are dropped. The rest
// is main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/ui/View.h"

namespace platform::media {
class Player;
class PlayerLayer;
}  // namespace platform::media
namespace platform::pixelbuffer {
class PixelBuffer;
}

namespace tiklowelko {

// The payload length the pattern carries; shorter data is zero-padded, longer truncated.
inline constexpr std::size_t kWatermarkPayloadLength = 110;
inline constexpr double kWatermarkStrength = 0.95;
inline constexpr double kWatermarkFrameInterval = 0.1;
inline constexpr std::uint32_t kTraceWatermarkShown = 0x2BBA0070;
inline constexpr std::uint32_t kTraceWatermarkHidden = 0x2BBA0074;

class OYWatermarkedPlayerLayerView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(OYWatermarkedPlayerLayerView, platform::ui::View)
public:
    explicit OYWatermarkedPlayerLayerView(platform::ui::Rect frame = {});
    ~OYWatermarkedPlayerLayerView() override;

    // Attaches `player` to the backing layer when it is not the attached one; always true.
    bool attachToPlayer(const std::shared_ptr<platform::media::Player>& player);
    // Makes the frames for `data` at `imageSize` pixels, or forgets everything with no data.
    // Identical data and size (after padding) make nothing new. Any thread.
    void setWatermarkData(std::optional<std::vector<std::uint8_t>> data, platform::ui::Size imageSize);

    void play();
    void pause();
    void cleanupMagicCode();
    // The frame timer's action: shows the next frame.
    void watermarkStep();
    void layoutSubviews() override;

    bool debugWatermark() const { return debugWatermark_; }
    // Shows the frames plainly (no blend) so a person can see the pattern.
    void setDebugWatermark(bool debug) { debugWatermark_ = debug; }
    // One line for the film statistics log; the payload appears by its length only.
    std::string debugDescription() const;

    std::shared_ptr<platform::media::PlayerLayer> playerLayer() const;
    std::shared_ptr<platform::media::Player> player() const { return player_.lock(); }
    const std::shared_ptr<platform::ui::Layer>& watermarkLayer() const { return watermarkLayer_; }
    const std::vector<std::shared_ptr<platform::pixelbuffer::PixelBuffer>>& watermarkPixelBuffers() const {
        return watermarkPixelBuffers_;
    }
    bool isPlaying() const { return isPlaying_; }
    bool isTimerRunning() const { return static_cast<bool>(timer_); }
    std::int32_t frameIndex() const { return index_; }
    // Whether frames were asked for since the last clean-up. Any thread.
    bool hasGeneratedWatermark() const;
    // The remembered payload and picture size. Any thread.
    std::optional<std::vector<std::uint8_t>> watermarkData() const;
    platform::ui::Size watermarkDimensions() const;

private:
    // What the generating threads and the main thread share, behind stateQueue_.
    struct SharedState {
        std::optional<std::vector<std::uint8_t>> data;
        platform::ui::Size dimensions;
        std::uint64_t generation = 0;
        bool hasGeneratedWatermark = false;
    };
    void publishFrames(std::uint64_t generation, std::vector<std::shared_ptr<platform::pixelbuffer::PixelBuffer>> frames);
    void forgetFrames();
    void stopTimer();
    std::uint64_t currentGeneration() const;

    platform::Queue stateQueue_;
    SharedState state_;

    std::weak_ptr<platform::media::Player> player_;
    std::vector<std::shared_ptr<platform::pixelbuffer::PixelBuffer>> watermarkPixelBuffers_;
    std::shared_ptr<platform::ui::Layer> watermarkLayer_;
    platform::Timer timer_;
    std::int32_t index_ = 0;
    bool debugWatermark_ = false;
    bool isPlaying_ = false;
};

}  // namespace tiklowelko
