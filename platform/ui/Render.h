#pragma once
// Drawing the retained tree, so a person (or a test) can see what an app shows: layers in order
// with their geometry, opacity, clipping, corner radius, background and contents, views' text
// (DejaVu glyphs placed in the metric table's boxes) and images, at the screen's scale.
// Pixel-buffer layers are composited for real (their half-float values added to what lies
// beneath, as the normal blend of a zero-alpha frame does), amplified N times so the faint
// pattern shows, or left out.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class Image;
class Layer;
class View;

enum class PixelBufferRendering { Real, Amplified, Off };

struct RenderOptions {
    double scale = 0;  // 0: the screen's
    PixelBufferRendering pixelBuffers = PixelBufferRendering::Real;
    double amplification = 32;
    // Stops before drawing this layer (and everything after it): what lies beneath it.
    const Layer* stopBefore = nullptr;
};

// Lays the view's window out first, then draws the view's tree into an image of its bounds.
std::shared_ptr<const Image> renderView(View& view, const RenderOptions& options = {});
common::Result<common::Bytes> renderViewPng(View& view, const RenderOptions& options = {});
common::Result<void> renderViewToPngFile(View& view, const std::string& hostPath, const RenderOptions& options = {});

// A picture in floats (red, green, blue, alpha per pixel, 0..1 before compositing limits).
struct FloatPicture {
    std::size_t width = 0, height = 0;
    std::vector<float> rgba;
};

// What a pixel-buffer layer shows right now, in the window's device pixels: the frame itself
// (its surface's bytes), what lies beneath it, and the two composited (float and 8-bit).
struct PixelBufferCapture {
    std::uint64_t surface = 0;  // the surface's identifier: tells frames apart
    std::size_t width = 0, height = 0, bytesPerRow = 0;
    common::Bytes frame;          // "RGhA" half floats
    FloatPicture beneath;         // 0..1
    FloatPicture composite;       // beneath + frame
    common::Bytes composite8;     // RGBA, 8 bits per channel
};
// The first visible layer (in drawing order) under `view` showing a pixel-buffer surface.
Layer* findPixelBufferLayer(View& view);
common::Result<PixelBufferCapture> capturePixelBufferLayer(View& window, const Layer& layer);

}  // namespace platform::ui
