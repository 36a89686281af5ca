// The watermarked player view: payload shaping, frames made off the main thread and published
// in order, the 0.1 s frame cycle, pause and clean-up, and the pattern read back off the screen.
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>

#include "apps/tiklowelko/support/SetupAppTestSupport.h"
#include "common/log/Capture.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerLayer.h"
#include "platform/pixelbuffer/PixelBuffer.h"
#include "platform/telemetry/TelemetryReader.h"
#include "platform/ui/ImageContext.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Render.h"
#include "platform/ui/Window.h"
#include "tests/peers/phone/PatternReader.h"

namespace tiklowelko {
namespace {

namespace ui = platform::ui;
using common::log::Capture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Shorter than the 110-byte payload, so the view fills it up with zeros; tests that read the
// payload back therefore compare with padded(bytesOf(kKey)), not with the bare key.
const std::string kKey = "1--2--A1B2C3D4--0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123--3--00010002";
const ui::Size kPixels{312, 390};

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }
// resize works both ways: it appends zeros to short input and would cut input longer than the
// payload, the same shaping the view applies.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes) {
    bytes.resize(kWatermarkPayloadLength, 0);
    return bytes;
}

// Each test gets a fresh view, already laid out in a window. Requests hand their frames over
// through the main queue, so a test calls drain() before it looks at them, and advance() to let
// the frame timer fire.
class WatermarkedPlayerLayerViewTest : public testing::SetupAppTest {
protected:
    void SetUp() override {
        SetupAppTest::SetUp();
        window_ = ui::make<ui::Window>();
        view_ = ui::make<OYWatermarkedPlayerLayerView>(window_->bounds());
        window_->addSubview(view_);
        window_->layoutIfNeeded();
    }
    // What the watermark layer shows now.
    std::uint64_t shownSurface() const {
        // The layer's contents can hold other kinds of value than a surface, or a null surface.
        // Both give 0, which the tests read as "no frame shown".
        const auto* surface = std::get_if<std::shared_ptr<const platform::pixelbuffer::Surface>>(&view_->watermarkLayer()->contents());
        return surface && *surface ? (*surface)->identifier() : 0;
    }
    // at() throws when there are no frames, so a missing publication fails the test instead of
    // reading past the end.
    std::uint64_t frameSurface(std::size_t i) const { return view_->watermarkPixelBuffers().at(i)->surface()->identifier(); }
    std::vector<std::uint32_t> traceCodes() const {
        // The trace is read for the whole process, so other codes are filtered out; otherwise the
        // exact lists the tests expect would depend on unrelated trace points.
        auto traces = platform::telemetry::tracePoints(::getpid());
        EXPECT_TRUE(traces);
        std::vector<std::uint32_t> codes;
        if (traces)
            for (const auto& t : *traces)
                if (t.code == kTraceWatermarkShown || t.code == kTraceWatermarkHidden) codes.push_back(t.code);
        return codes;
    }
    // Existing and showing are separate states: the layer is there once frames are published, but
    // it hangs under the view's layer only while playing. Checking the superlayer tells them
    // apart.
    bool isShowing() const { return view_->watermarkLayer() && view_->watermarkLayer()->superlayer() == view_->layer().get(); }

    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<OYWatermarkedPlayerLayerView> view_;
};

TEST_F(WatermarkedPlayerLayerViewTest, PayloadsArePaddedOrCutTo110BytesBeforeTheyAreCompared) {
    struct Case {
        std::vector<std::uint8_t> given, kept;
    };
    const std::vector<std::uint8_t> longer(200, 'x');
    // Five bytes gain 105 zeros, 200 bytes keep their first 110, and the last case is full length
    // already. One view serves all three, so each case also replaces the frames of the case before
    // it.
    for (const Case& c : {Case{bytesOf("ABCDE"), padded(bytesOf("ABCDE"))},
                          Case{longer, std::vector<std::uint8_t>(longer.begin(), longer.begin() + 110)},
                          Case{padded(bytesOf(kKey)), padded(bytesOf(kKey))}}) {
        SCOPED_TRACE(c.given.size());
        view_->setWatermarkData(c.given, kPixels);
        drain();
        EXPECT_EQ(view_->watermarkData(), c.kept);
        EXPECT_EQ(view_->watermarkDimensions(), kPixels);
        ASSERT_EQ(view_->watermarkPixelBuffers().size(), 32u);
        EXPECT_EQ(view_->watermarkPixelBuffers().front()->width(), 312u);
        // The same bytes, given short or already padded, make nothing new.
        const std::uint64_t first = frameSurface(0);
        // The surface identifier of frame 0 stands in for the whole set: newly generated frames
        // would bring a new surface, so an unchanged identifier shows that the request was
        // recognised as a repeat.
        view_->setWatermarkData(c.kept, kPixels);
        drain();
        EXPECT_EQ(frameSurface(0), first);
        EXPECT_TRUE(view_->hasGeneratedWatermark());
    }
    // Another size is another picture.
    const std::uint64_t before = frameSurface(0);
    // The payload equals that of the last loop case, so the size is the only difference that can
    // cause new frames.
    view_->setWatermarkData(padded(bytesOf(kKey)), {368, 448});
    drain();
    EXPECT_NE(frameSurface(0), before);
    EXPECT_EQ(view_->watermarkPixelBuffers().front()->width(), 368u);
}

TEST_F(WatermarkedPlayerLayerViewTest, APlayBeforeTheFramesStartsWhenTheyArriveFromAnotherQueue) {
    Capture capture;
    // With no frames yet, play() only records the wish: isPlaying turns true, but there is neither
    // a layer nor a timer until frames are published.
    view_->play();
    EXPECT_TRUE(capture.contains({.text = "Watermark - Deferring Play", .category = "setup"}));
    EXPECT_TRUE(view_->isPlaying());
    EXPECT_FALSE(view_->watermarkLayer());
    EXPECT_FALSE(view_->isTimerRunning());

    // The lambda holds its own reference to the view, which keeps it alive while the frames are
    // made on the global queue.
    platform::Queue::global().async([view = view_] { view->setWatermarkData(bytesOf(kKey), kPixels); });
    drain();
    std::vector<std::string> lines;
    for (const auto& m : capture.messages())
        if (m.rfind("Watermark - ", 0) == 0) lines.push_back(m);
    // The order matters: the layer has to be created before the deferred play can attach it and
    // start the timer. Lines from elsewhere are filtered out by prefix so that the list can be
    // exact.
    EXPECT_THAT(lines, ElementsAre("Watermark - Deferring Play", "Watermark - Created", "Watermark - Deferred Play",
                                   "Watermark - Playing"));
    ASSERT_TRUE(isShowing());
    EXPECT_EQ(view_->layer()->sublayers().back(), view_->watermarkLayer());  // over the film
    EXPECT_FALSE(view_->watermarkLayer()->contentsDithering());
    // The layer covers the screen in points, whatever the pixel size of the frames; the 312 by 390
    // picture is scaled to it.
    EXPECT_EQ(view_->watermarkLayer()->frame(), ui::Screen::main().bounds());
    EXPECT_TRUE(view_->isTimerRunning());
    EXPECT_THAT(traceCodes(), ElementsAre(kTraceWatermarkShown));
}

TEST_F(WatermarkedPlayerLayerViewTest, TheTimerCyclesThroughAll32FramesTenTimesASecond) {
    view_->setWatermarkData(bytesOf(kKey), kPixels);
    drain();
    view_->play();
    EXPECT_EQ(shownSurface(), 0u);  // nothing until the first step
    // One step more than there are frames, to see the wrap: step 31 shows the last frame and step
    // 32 shows frame 0 again.
    for (std::size_t step = 0; step < 33; ++step) {
        advance(0.1);
        ASSERT_EQ(shownSurface(), frameSurface(step % 32)) << step;
    }
    // The counter itself does not wrap; it runs on and is reduced modulo 32 when a frame is
    // picked.
    EXPECT_EQ(view_->frameIndex(), 33);
    EXPECT_EQ(view_->watermarkLayer()->compositingFilter(), ui::CompositingFilter::NormalBlend);
    view_->setDebugWatermark(true);
    // Setting the debug flag changes nothing by itself. The filter is chosen when a frame is
    // shown, so one more step is needed, which also takes the counter to 34.
    advance(0.1);
    EXPECT_EQ(view_->watermarkLayer()->compositingFilter(), ui::CompositingFilter::None);

    // Paused: detached but kept; playing again resumes from the running counter.
    Capture capture;
    view_->pause();
    EXPECT_TRUE(capture.contains("Watermark - Pausing"));
    EXPECT_FALSE(isShowing());
    EXPECT_TRUE(view_->watermarkLayer());
    EXPECT_FALSE(view_->isTimerRunning());
    EXPECT_FALSE(view_->isPlaying());
    // A timer still running would make ten more steps in this second and bring the counter to 44.
    advance(1);
    EXPECT_EQ(view_->frameIndex(), 34);
    view_->play();
    advance(0.1);
    // 34 % 32 is 2, so the third frame comes next, not the first.
    EXPECT_EQ(shownSurface(), frameSurface(34 % 32));
    EXPECT_THAT(traceCodes(), ElementsAre(kTraceWatermarkShown, kTraceWatermarkHidden, kTraceWatermarkShown));
}

TEST_F(WatermarkedPlayerLayerViewTest, CleaningUpForgetsThePayloadSoTheSameKeyShowsAgain) {
    view_->setWatermarkData(bytesOf(kKey), kPixels);
    drain();
    view_->play();
    advance(0.1);
    // Remembered so that the frames made after the clean-up can be told from these.
    const std::uint64_t first = frameSurface(0);
    Capture capture;
    view_->cleanupMagicCode();
    EXPECT_TRUE(capture.contains("Watermark - Cleaning up"));
    EXPECT_FALSE(view_->watermarkLayer());
    EXPECT_TRUE(view_->watermarkPixelBuffers().empty());
    EXPECT_FALSE(view_->isTimerRunning());
    EXPECT_FALSE(view_->isPlaying());
    EXPECT_FALSE(view_->hasGeneratedWatermark());
    EXPECT_EQ(view_->watermarkData(), std::nullopt);
    // The film is drawn by the view's backing layer, which is not a sublayer, so removing the
    // watermark layer leaves the list empty.
    EXPECT_EQ(view_->layer()->sublayers().size(), 0u);

    // Same bytes and same size as before. Had the clean-up kept the remembered payload, this would
    // count as a repeat and no frames would be made.
    view_->setWatermarkData(bytesOf(kKey), kPixels);
    drain();
    ASSERT_EQ(view_->watermarkPixelBuffers().size(), 32u);
    EXPECT_NE(frameSurface(0), first);
    EXPECT_TRUE(view_->watermarkLayer());
    EXPECT_FALSE(isShowing());  // made, but nobody asked to play
}

TEST_F(WatermarkedPlayerLayerViewTest, NoDataForgetsTheFramesButKeepsTheWishToPlay) {
    view_->setWatermarkData(bytesOf(kKey), kPixels);
    drain();
    view_->play();
    // The size passed along with no data is not kept: the dimensions go back to zero with the
    // payload.
    view_->setWatermarkData(std::nullopt, kPixels);
    drain();
    EXPECT_FALSE(view_->watermarkLayer());
    EXPECT_TRUE(view_->watermarkPixelBuffers().empty());
    EXPECT_FALSE(view_->isTimerRunning());
    EXPECT_EQ(view_->watermarkDimensions(), (ui::Size{0, 0}));
    // Unlike cleanupMagicCode, which clears this flag, a request without data leaves it set; that
    // is why the next key starts playing below without another play().
    EXPECT_TRUE(view_->isPlaying());
    advance(0.5);  // no frames: the steps show nothing

    Capture capture;
    view_->setWatermarkData(bytesOf("next key"), kPixels);
    drain();
    EXPECT_TRUE(capture.contains("Watermark - Deferred Play"));
    EXPECT_TRUE(isShowing());
}

TEST_F(WatermarkedPlayerLayerViewTest, FramesOvertakenByALaterRequestOrACleanUpAreDropped) {
    view_->setWatermarkData(bytesOf("first key"), kPixels);  // made here, published on a later turn
    // The clean-up comes before the queue is drained, so it takes a newer generation number while
    // the first frames still wait to be published, and they are dropped on arrival.
    view_->cleanupMagicCode();
    drain();
    EXPECT_FALSE(view_->watermarkLayer());
    EXPECT_TRUE(view_->watermarkPixelBuffers().empty());

    view_->setWatermarkData(bytesOf("first key"), kPixels);
    // Both requests are made before either is published. The frame count would be 32 for either
    // key, so the payload has to be decoded to prove whose frames won.
    view_->setWatermarkData(bytesOf(kKey), kPixels);
    drain();
    phone::PatternReader reader;
    for (const auto& frame : view_->watermarkPixelBuffers()) {
        auto mapping = frame->surface()->mapReadOnly();
        ASSERT_TRUE(mapping);
        // The row stride is passed separately because a surface's rows may be longer than width
        // times pixel size.
        reader.addFrame(phone::WatermarkPicture::fromHalfFloats(mapping->bytes(), frame->width(), frame->height(),
                                                                frame->bytesPerRow()));
    }
    EXPECT_EQ(reader.payload(), padded(bytesOf(kKey)));
}

TEST_F(WatermarkedPlayerLayerViewTest, ThePatternReadsBackFromThe8BitScreenOverGrey) {
    // A flat, known background makes any deviation in the captured pixels the pattern's own.
    view_->setBackgroundColor(ui::Color::gray());
    view_->setWatermarkData(bytesOf(kKey), kPixels);
    drain();
    view_->play();
    phone::PatternReader reader;
    // When this variable names a directory, the test also leaves a contact sheet there; without it
    // the checks are the same and nothing is written.
    const char* dump = std::getenv("WRIST_UI_DUMP");
    const ui::Size screen = window_->bounds().size;
    ui::ImageContext sheet({screen.width * 8, screen.height * 4}, true, 2);
    // Thirty-two steps from a fresh play show each frame exactly once, which gives the reader the
    // full cycle.
    for (std::size_t step = 0; step < 32; ++step) {
        advance(0.1);
        ui::Layer* shown = ui::findPixelBufferLayer(*window_);
        ASSERT_EQ(shown, view_->watermarkLayer().get());
        auto capture = ui::capturePixelBufferLayer(*window_, *shown);
        ASSERT_TRUE(capture) << capture.error().description();
        // The capture has the frame's own pixel size, not the window's size in points, so the
        // pattern is not resampled before it is read.
        ASSERT_EQ(capture->width, 312u);
        std::vector<std::uint8_t> grey(capture->beneath.rgba.size());
        // The layers beneath come back as floats from 0 to 1. Mid grey, 0.5, becomes 127.5 and
        // lround takes it up to 128, the base the deviations below are measured from.
        std::transform(capture->beneath.rgba.begin(), capture->beneath.rgba.end(), grey.begin(),
                       [](float v) { return static_cast<std::uint8_t>(std::lround(v * 255)); });
        EXPECT_EQ(grey[0], 128);
        // Faint: the pattern moves the grey by under a tenth of the range, and somewhere it does.
        int strongest = 0;
        // Steps of four look at the first channel of each RGBA pixel. The upper limit of 20 out of
        // 255 is about 8 percent of the range.
        for (std::size_t i = 0; i < capture->composite8.size(); i += 4)
            strongest = std::max(strongest, std::abs(int(capture->composite8[i]) - 128));
        EXPECT_GT(strongest, 0);
        EXPECT_LE(strongest, 20);
        reader.addFrame(phone::WatermarkPicture::fromComposite8(capture->composite8, grey, capture->width, capture->height));
        if (dump) {
            ui::RenderOptions amplified;
            amplified.pixelBuffers = ui::PixelBufferRendering::Amplified;
            auto picture = ui::renderView(*window_, amplified);
            // Eight frames to a row, four rows: step 9 lands in column 1 of row 1.
            sheet.drawImage(*picture, {screen.width * (step % 8), screen.height * (step / 8), screen.width, screen.height});
        }
    }
    EXPECT_EQ(reader.rank(), 114u);
    EXPECT_EQ(reader.payload(), padded(bytesOf(kKey)));
    if (dump) {
        auto png = ui::pngRepresentation(*sheet.image());
        ASSERT_TRUE(png);
        std::filesystem::create_directories(dump);
        std::ofstream(std::filesystem::path(dump) / "pairing-pattern-32-frames.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    }
}

TEST_F(WatermarkedPlayerLayerViewTest, PlayerAttachmentAndTheStatisticsLine) {
    // A player without an item is enough, since only the identity of the attached player is
    // checked.
    auto player = platform::media::Player::withItem(nullptr);
    EXPECT_TRUE(view_->attachToPlayer(player));
    EXPECT_EQ(view_->playerLayer()->player(), player);
    EXPECT_TRUE(view_->attachToPlayer(player));
    EXPECT_EQ(view_->player(), player);

    view_->setWatermarkData(bytesOf(kKey), kPixels);
    drain();
    view_->play();
    const std::string line = view_->debugDescription();
    // Addresses differ from run to run, so the line is matched in pieces that stop right after
    // each "0x".
    EXPECT_THAT(line, HasSubstr("< OYWatermarkedPlayerLayerView 0x"));
    EXPECT_THAT(line, HasSubstr("-- Playing: YES Layer: <PlayerLayer: 0x"));
    EXPECT_THAT(line, HasSubstr("--- MagicCode: FrameCount: 32 Layer <Layer: 0x"));
    EXPECT_THAT(line, HasSubstr("Payload: 110 bytes >"));
    EXPECT_THAT(line, Not(HasSubstr("A1B2C3D4")));  // the key never reaches the log
    view_->pause();
    EXPECT_THAT(view_->debugDescription(), HasSubstr("Playing: No"));
}

TEST_F(WatermarkedPlayerLayerViewTest, PlayPauseAndCleanUpAreReachedByName) {
    // The calls go through the base class by member name, so these strings have to keep matching
    // the names the class registers.
    platform::runtime::Object& object = *view_;
    // Comparing with false, rather than using EXPECT_FALSE, also requires the field to be found:
    // an empty result is not equal to false.
    EXPECT_EQ(platform::runtime::readField<bool>(object, "_isPlaying"), false);
    ASSERT_TRUE(object.perform("play"));
    EXPECT_EQ(platform::runtime::readField<bool>(object, "_isPlaying"), true);
    EXPECT_TRUE(view_->isPlaying());
    ASSERT_TRUE(object.perform("pause"));
    EXPECT_EQ(platform::runtime::readField<bool>(object, "_isPlaying"), false);
    view_->setWatermarkData(bytesOf("payload"), kPixels);
    // No drain after the request, so the clean-up runs while its frames are still unpublished.
    ASSERT_TRUE(object.perform("cleanupMagicCode"));
    EXPECT_FALSE(view_->hasGeneratedWatermark());
    EXPECT_FALSE(platform::runtime::readField<std::int64_t>(object, "_isPlaying"));  // a BOOL, not an integer
    EXPECT_FALSE(object.perform("noSuchMember"));
}

}  // namespace
}  // namespace tiklowelko
