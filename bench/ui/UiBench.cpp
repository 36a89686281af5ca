// Costs of what a person waits for on the pairing screen and what the UI driver serves: the 32
// pattern frames of a payload against one plain half-float fill of the same buffers, a repeated
// payload given to the player view, and a window's PNG render against the PNG encode alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/tiklowelko/pairing/Watermark.h"
#include "apps/tiklowelko/pairing/WatermarkedPlayerLayerView.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/pixelbuffer/HalfFloat.h"
#include "platform/pixelbuffer/PixelBufferPool.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Render.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace {

namespace pb = platform::pixelbuffer;
namespace ui = platform::ui;

const std::string kKey = "1--2--A1B2C3D4--0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123--3--00010002";

std::vector<std::uint8_t> payload(char last) {
    std::vector<std::uint8_t> bytes(kKey.begin(), kKey.end());
    bytes.back() = static_cast<std::uint8_t>(last);
    bytes.resize(tiklowelko::kWatermarkPayloadLength, 0);
    return bytes;
}

common::testing::TempDeviceRoot& deviceRoot() {
    static common::testing::TempDeviceRoot root;  // trace points go to the device's store
    return root;
}

void BM_Watermark32Frames(benchmark::State& state) {
    deviceRoot();
    const auto width = static_cast<std::uint32_t>(state.range(0)), height = static_cast<std::uint32_t>(state.range(1));
    const auto bytes = payload('2');
    for (auto _ : state) {
        auto frames = tiklowelko::OYWatermarkGenerateRGhAPixelBuffers(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                                                      width, height, tiklowelko::kHCImageMaxFrames, 0.95f);
        if (frames.size() != tiklowelko::kHCImageMaxFrames) state.SkipWithError("frames missing");
        benchmark::DoNotOptimize(frames);
    }
}
BENCHMARK(BM_Watermark32Frames)->Args({312, 390})->Args({368, 448})->Unit(benchmark::kMillisecond);

// The floor: the same 32 pooled surface buffers, each filled with one half-float value.
void BM_HalfFloatFill32Buffers(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(0)), height = static_cast<std::size_t>(state.range(1));
    const std::uint16_t value = pb::halfFromFloat(0.01f);
    for (auto _ : state) {
        auto pool = pb::PixelBufferPool::create({.minimumBufferCount = 32},
                                                {.width = width, .height = height, .surfaceBacked = true});
        if (!pool) state.SkipWithError("no pool");
        std::vector<std::shared_ptr<pb::PixelBuffer>> buffers;
        for (int i = 0; i < 32; ++i) {
            auto buffer = (*pool)->createPixelBuffer();
            if (!buffer || !(*buffer)->lockBaseAddress()) state.SkipWithError("no buffer");
            auto* pixels = reinterpret_cast<std::uint16_t*>((*buffer)->baseAddress());
            std::fill(pixels, pixels + (*buffer)->dataSize() / 2, value);
            (void)(*buffer)->unlockBaseAddress();
            buffers.push_back(std::move(*buffer));
        }
        benchmark::DoNotOptimize(buffers);
    }
}
BENCHMARK(BM_HalfFloatFill32Buffers)->Args({312, 390})->Args({368, 448})->Unit(benchmark::kMillisecond);

// The player view given a payload: a new one each time (generation and publication), or the
// same one again (compared and left).
void BM_PlayerViewPayload(benchmark::State& state) {
    deviceRoot();
    platform::VirtualTime time;
    ui::Screen::setVariantForTesting(1);
    auto view = ui::make<tiklowelko::OYWatermarkedPlayerLayerView>(ui::Rect{0, 0, 156, 195});
    const bool repeated = state.range(0) != 0;
    view->setWatermarkData(payload('A'), {312, 390});
    time.runUntilIdle();
    char next = 'B';
    for (auto _ : state) {
        view->setWatermarkData(payload(repeated ? 'A' : next), {312, 390});
        next = next == 'B' ? 'C' : 'B';
        time.runUntilIdle();
    }
    ui::Screen::setVariantForTesting(std::nullopt);
}
BENCHMARK(BM_PlayerViewPayload)->Arg(0)->Arg(1)->ArgNames({"repeated"})->Unit(benchmark::kMicrosecond);

// A window as the UI driver renders it: a pattern frame over grey, a label and a button.
struct Screenful {
    Screenful() {
        deviceRoot();
        ui::Screen::setVariantForTesting(1);
        window = ui::make<ui::Window>();
        window->setBackgroundColor(ui::Color::gray());
        view = ui::make<tiklowelko::OYWatermarkedPlayerLayerView>(window->bounds());
        window->addSubview(view);
        auto label = ui::make<ui::Label>(ui::Rect{8, 20, 140, 40});
        label->setText("Hold your phone over this animation");
        label->setNumberOfLines(2);
        window->addSubview(label);
        auto button = ui::make<ui::Button>(ui::ButtonType::System, ui::Rect{8, 150, 140, 36});
        button->setTitle("Pair Manually", 0);
        window->addSubview(button);
        view->setWatermarkData(payload('A'), {312, 390});
        time.runUntilIdle();
        view->play();
        time.advance(std::chrono::milliseconds(100));
    }
    ~Screenful() { ui::Screen::setVariantForTesting(std::nullopt); }
    platform::VirtualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<tiklowelko::OYWatermarkedPlayerLayerView> view;
};

void BM_WindowPngRender(benchmark::State& state) {
    Screenful screen;
    for (auto _ : state) {
        auto png = ui::renderViewPng(*screen.window);
        if (!png) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_WindowPngRender)->Unit(benchmark::kMillisecond);

void BM_PngEncodeAlone(benchmark::State& state) {
    Screenful screen;
    auto picture = ui::renderView(*screen.window);
    for (auto _ : state) {
        auto png = ui::pngRepresentation(*picture);
        if (!png) state.SkipWithError("encode failed");
        benchmark::DoNotOptimize(png);
    }
}
BENCHMARK(BM_PngEncodeAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
