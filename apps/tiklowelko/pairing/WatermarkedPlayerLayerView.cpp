/*
 * Shows a cycling watermark in a layer on top of a player's video. setWatermarkData generates the
 * frames on its caller's thread and hands them to publishFrames on the main queue; play starts a
 * repeating timer whose watermarkStep puts up one frame after another. The payload, dimensions and
 * generation counter are guarded by stateQueue_, and the counter lets late results be recognised
 * and dropped. The layer, frames, timer and playing flag have no lock and are used by main-queue
 * callbacks, so play, pause and cleanupMagicCode belong on the main queue too.
 */
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "apps/tiklowelko/pairing/Watermark.h"
#include "apps/tiklowelko/support/SetupUtilities.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerLayer.h"
#include "platform/pixelbuffer/PixelBuffer.h"
#include "platform/telemetry/Telemetry.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"

namespace tiklowelko {

namespace ui = platform::ui;
using platform::pixelbuffer::PixelBuffer;

namespace {

// Brings every payload to one fixed length, cutting longer ones. Requests that differ only in
// trailing zeros therefore compare equal in setWatermarkData.
std::vector<std::uint8_t> paddedPayload(std::vector<std::uint8_t> data) {
    data.resize(kWatermarkPayloadLength, 0);
    return data;
}

}  // namespace

namespace {

// What other components (the accessibility bundle) reach by name.
void exposeMembers() {
    // The static initialiser runs once per process, even if several views are constructed at the
    // same time; later constructor calls find it done.
    static const bool exposed = [] {
        namespace runtime = platform::runtime;
        runtime::Class& cls = *runtime::Registry::shared().findMutable(OYWatermarkedPlayerLayerView::runtimeClass().name());
        runtime::exposeMethod(cls, "play", &OYWatermarkedPlayerLayerView::play);
        runtime::exposeMethod(cls, "pause", &OYWatermarkedPlayerLayerView::pause);
        runtime::exposeMethod(cls, "cleanupMagicCode", &OYWatermarkedPlayerLayerView::cleanupMagicCode);
        runtime::exposeField<OYWatermarkedPlayerLayerView>(cls, "_isPlaying",
                                                           [](const OYWatermarkedPlayerLayerView& v) { return v.isPlaying(); });
        return true;
    }();
    (void)exposed;
}

}  // namespace

// The base view gets a PlayerLayer as its own layer, and playerLayer() depends on that.
OYWatermarkedPlayerLayerView::OYWatermarkedPlayerLayerView(ui::Rect frame)
    : View(frame, platform::media::PlayerLayer::make()),
      stateQueue_(platform::Queue::serial("com.tamsor.tiklowelko.watermark-state")) {
    exposeMembers();
}

// The timer's callback holds only a weak pointer, so a running timer does not keep the view from
// getting here.
OYWatermarkedPlayerLayerView::~OYWatermarkedPlayerLayerView() { stopTimer(); }

// The cast is unchecked. It holds because the constructor gives the view a PlayerLayer.
std::shared_ptr<platform::media::PlayerLayer> OYWatermarkedPlayerLayerView::playerLayer() const {
    return std::static_pointer_cast<platform::media::PlayerLayer>(layer());
}

// The player is remembered weakly, so this view's own reference does not keep it alive. Attaching
// the same player again leaves the layer alone, and the result is true either way.
bool OYWatermarkedPlayerLayerView::attachToPlayer(const std::shared_ptr<platform::media::Player>& player) {
    if (player_.lock() != player) {
        playerLayer()->setPlayer(player);
        player_ = player;
    }
    return true;
}

// Without data the watermark is taken down; with data, new frames are made unless payload and size
// match the last request. Generation blocks the calling thread, and the frames reach the screen
// only later through the main queue.
void OYWatermarkedPlayerLayerView::setWatermarkData(std::optional<std::vector<std::uint8_t>> data, ui::Size imageSize) {
    auto weak = std::weak_ptr<OYWatermarkedPlayerLayerView>(
        std::static_pointer_cast<OYWatermarkedPlayerLayerView>(shared()));
    if (!data) {
        const std::uint64_t generation = stateQueue_.syncValue([&] {
            state_.data.reset();
            state_.dimensions = {};
            return ++state_.generation;
        });
        // By the time this block runs, a newer request may have been made. The generation check
        // then leaves the layer and frames to that request. isPlaying_ is not touched, so a view
        // that was playing starts again by itself when new frames are published.
        platform::Queue::main().async([weak, generation] {
            auto self = weak.lock();
            if (!self || generation != self->currentGeneration()) return;
            self->forgetFrames();
            self->stopTimer();
            platform::telemetry::tracePoint(kTraceWatermarkHidden);
            if (self->watermarkLayer_) self->watermarkLayer_->removeFromSuperlayer();
            self->watermarkLayer_.reset();
        });
        return;
    }

    auto payload = paddedPayload(std::move(*data));
    // Remembered before generating, so an identical request made meanwhile waits for these frames.
    const std::optional<std::uint64_t> generation = stateQueue_.syncValue([&]() -> std::optional<std::uint64_t> {
        // The payload is padded before this comparison because the stored one is padded as well.
        if (state_.data == payload && state_.dimensions == imageSize) {
            state_.hasGeneratedWatermark = true;
            return std::nullopt;
        }
        state_.data = payload;
        state_.dimensions = imageSize;
        return ++state_.generation;
    });
    if (!generation) return;

    // Runs outside stateQueue_, so the accessors do not have to wait for the drawing. Negative
    // sizes are raised to zero first, since converting a negative floating-point value to an
    // unsigned integer is undefined.
    auto frames = OYWatermarkGenerateRGhAPixelBuffers(payload.data(), static_cast<std::uint32_t>(payload.size()),
                                                      static_cast<std::uint32_t>(std::max(imageSize.width, 0.0)),
                                                      static_cast<std::uint32_t>(std::max(imageSize.height, 0.0)),
                                                      kHCImageMaxFrames, static_cast<float>(kWatermarkStrength));
    // The lambda must be mutable, otherwise its captured frames would be const and the inner move
    // would copy the vector.
    platform::Queue::main().async([weak, generation = *generation, frames = std::move(frames)]() mutable {
        if (auto self = weak.lock()) self->publishFrames(generation, std::move(frames));
    });
    // Checked again because another request or a clean-up may have come in during generation. The
    // publishing above is only queued, so the flag can be set before the frames are in place.
    stateQueue_.sync([&] {
        if (state_.generation == *generation) state_.hasGeneratedWatermark = true;
    });
}

void OYWatermarkedPlayerLayerView::publishFrames(std::uint64_t generation, std::vector<std::shared_ptr<PixelBuffer>> frames) {
    if (generation != currentGeneration()) return;  // overtaken by a later request or a clean-up
    // When the layer already exists, replacing the vector is enough: a running timer picks up the
    // new frames on its next step, without a restart.
    watermarkPixelBuffers_ = std::move(frames);
    if (watermarkLayer_) return;
    watermarkLayer_ = ui::Layer::make();
    watermarkLayer_->setContentsDithering(false);
    watermarkLayer_->setFrame(ui::Screen::main().bounds());
    OYSetupLog("Watermark - Created");
    // play() was called before there was a layer and only noted the wish; now it can be carried
    // out.
    if (isPlaying_) {
        OYSetupLog("Watermark - Deferred Play");
        play();
    }
}

// The flag is set before the layer is checked, so a call that comes too early is remembered and
// publishFrames repeats it later.
void OYWatermarkedPlayerLayerView::play() {
    isPlaying_ = true;
    if (!watermarkLayer_) {
        OYSetupLog("Watermark - Deferring Play");
        return;
    }
    OYSetupLog("Watermark - Playing");
    layer()->addSublayer(watermarkLayer_);
    platform::telemetry::tracePoint(kTraceWatermarkShown);
    // Calling play() twice must not leave two timers running, which would advance the frames at
    // double speed.
    stopTimer();
    auto weak = std::weak_ptr<OYWatermarkedPlayerLayerView>(
        std::static_pointer_cast<OYWatermarkedPlayerLayerView>(shared()));
    // The view owns the timer, so a strong pointer in its callback would form a cycle and keep the
    // view alive for good.
    timer_ = platform::Timer::start(platform::Queue::main(),
                                    std::chrono::duration_cast<platform::Duration>(
                                        std::chrono::duration<double>(kWatermarkFrameInterval)),
                                    platform::Repeat::Repeating, [weak] {
                                        if (auto self = weak.lock()) self->watermarkStep();
                                    });
}

void OYWatermarkedPlayerLayerView::watermarkStep() {
    // No frames may have come back from the generator even though the layer exists; the modulo
    // below would then divide by zero.
    if (watermarkPixelBuffers_.empty() || !watermarkLayer_) return;
    // The counter wraps as an unsigned number, so the frame order survives an overflow.
    const auto step = static_cast<std::uint32_t>(index_);
    // After 2147483647 the stored value turns negative, but converting it back gives 2147483648.
    // With 32 frames even the wrap to zero is seamless: step 4294967295 shows frame 31 and the
    // next step frame 0.
    index_ = static_cast<std::int32_t>(step + 1);
    const auto& frame = watermarkPixelBuffers_[step % watermarkPixelBuffers_.size()];
    ui::Transaction::begin();
    // With actions disabled the new contents appear at once instead of being animated from the
    // previous frame.
    ui::Transaction::setDisableActions(true);
    watermarkLayer_->setContents(frame->surface());
    watermarkLayer_->setCompositingFilter(debugWatermark_ ? ui::CompositingFilter::None : ui::CompositingFilter::NormalBlend);
    ui::Transaction::commit();
}

// Layer, frames and index_ are kept, so play() can continue with the next frame without generating
// anything. Clearing the flag keeps frames published meanwhile from starting playback.
void OYWatermarkedPlayerLayerView::pause() {
    OYSetupLog("Watermark - Pausing");
    platform::telemetry::tracePoint(kTraceWatermarkHidden);
    if (watermarkLayer_) watermarkLayer_->removeFromSuperlayer();
    stopTimer();
    isPlaying_ = false;
}

// Goes further than pause(): layer and frames are dropped too, so nothing can be shown until new
// data is set. As isPlaying_ ends up false, those new frames also wait for another play().
void OYWatermarkedPlayerLayerView::cleanupMagicCode() {
    OYSetupLog("Watermark - Cleaning up");
    // Forgetting the payload too lets the same key, sent again, show again; frames still being
    // made for it are dropped when they arrive.
    stateQueue_.sync([&] {
        state_.hasGeneratedWatermark = false;
        state_.data.reset();
        state_.dimensions = {};
        // Raising the counter is what makes publishFrames reject a batch that is still being
        // generated.
        ++state_.generation;
    });
    platform::telemetry::tracePoint(kTraceWatermarkHidden);
    if (watermarkLayer_) watermarkLayer_->removeFromSuperlayer();
    watermarkLayer_.reset();
    forgetFrames();
    stopTimer();
    isPlaying_ = false;
}

// The watermark covers the whole screen rather than this view's bounds, so its frame is set again
// on every layout pass.
void OYWatermarkedPlayerLayerView::layoutSubviews() {
    View::layoutSubviews();
    if (watermarkLayer_) watermarkLayer_->setFrame(ui::Screen::main().bounds());
}

// Only the payload length is read through stateQueue_; the playing flag, layer and frames are read
// directly. The length shown is that of the padded payload, or 0 when none is set.
std::string OYWatermarkedPlayerLayerView::debugDescription() const {
    const std::size_t payloadLength = stateQueue_.syncValue([&] { return state_.data ? state_.data->size() : 0; });
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "< " + objectClass()->name() + " " + address + " -- Playing: " + (isPlaying_ ? "YES" : "No") +
           " Layer: " + layer()->description() + " VideoFrame: " + ui::describe(playerLayer()->videoRect()) +
           " --- MagicCode: FrameCount: " + std::to_string(watermarkPixelBuffers_.size()) + " Layer " +
           (watermarkLayer_ ? watermarkLayer_->description() : std::string("(null)")) +
           " Payload: " + std::to_string(payloadLength) + " bytes >";
}

bool OYWatermarkedPlayerLayerView::hasGeneratedWatermark() const {
    return stateQueue_.syncValue([&] { return state_.hasGeneratedWatermark; });
}

// Returns a copy taken on the queue, so the caller can keep it while another thread sets new data.
std::optional<std::vector<std::uint8_t>> OYWatermarkedPlayerLayerView::watermarkData() const {
    return stateQueue_.syncValue([&] { return state_.data; });
}

ui::Size OYWatermarkedPlayerLayerView::watermarkDimensions() const {
    return stateQueue_.syncValue([&] { return state_.dimensions; });
}

// The value can be out of date as soon as it is returned. publishFrames can live with that: if a
// new request slips in right after its check, that request's own block reaches the main queue
// later and replaces the frames.
std::uint64_t OYWatermarkedPlayerLayerView::currentGeneration() const {
    return stateQueue_.syncValue([&] { return state_.generation; });
}

void OYWatermarkedPlayerLayerView::forgetFrames() { watermarkPixelBuffers_.clear(); }

// Can be called with no timer running, as play() does on its first start. Assigning an empty timer
// afterwards makes the next call skip the cancel.
void OYWatermarkedPlayerLayerView::stopTimer() {
    if (timer_) timer_.cancel();
    timer_ = platform::Timer();
}

}  // namespace tiklowelko
