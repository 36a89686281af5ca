#pragma once
// Images: a picture of pixels (premultiplied 8-bit RGBA kept by the 2-D library) with a scale,
// so its size in points is its pixel size divided by the scale. Immutable; share them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::bundle {
class Bundle;
}

namespace platform::ui {

class ImageSurface;

enum class ImageRenderingMode { Automatic = 0, AlwaysOriginal = 1, AlwaysTemplate = 2 };

class Image {
public:
    Image(std::shared_ptr<ImageSurface> surface, double scale, std::string name = {});

    // "<name>@2x.png", then "<name>.png", from the main bundle (or `bundle`); null when neither
    // is there or the file is not a PNG. Loaded once per process and name.
    static std::shared_ptr<const Image> named(std::string_view name);
    static std::shared_ptr<const Image> named(std::string_view name, const bundle::Bundle& bundle);
    // Null (with a log line) for data that is not a PNG.
    static std::shared_ptr<const Image> fromPng(std::span<const std::uint8_t> png, double scale = 1,
                                                std::string name = {});
    static std::shared_ptr<const Image> fromPngFile(const std::filesystem::path& hostPath, double scale = 1,
                                                    std::string name = {});
    // From unpremultiplied 8-bit RGBA rows.
    static std::shared_ptr<const Image> fromRgba(std::size_t width, std::size_t height, std::span<const std::uint8_t> rgba,
                                                 double scale = 1);

    Size size() const;
    double scale() const { return scale_; }
    std::size_t pixelWidth() const;
    std::size_t pixelHeight() const;
    const std::string& name() const { return name_; }
    // "<Image "name" WxH @Nx>", for logs.
    std::string description() const;

    ImageRenderingMode renderingMode() const { return renderingMode_; }
    std::shared_ptr<const Image> withRenderingMode(ImageRenderingMode mode) const;
    bool flipsForRightToLeftLayoutDirection() const { return flipsForRightToLeft_; }
    std::shared_ptr<const Image> flippedForRightToLeftLayoutDirection() const;
    // Every pixel takes `color`, keeping its coverage.
    std::shared_ptr<const Image> flatImageWithColor(const Color& color) const;

    // Unpremultiplied 8-bit RGBA, row after row.
    std::vector<std::uint8_t> rgba() const;
    Color pixelAt(std::size_t x, std::size_t y) const;
    const std::shared_ptr<ImageSurface>& surface() const { return surface_; }

private:
    std::shared_ptr<ImageSurface> surface_;
    double scale_;
    std::string name_;
    ImageRenderingMode renderingMode_ = ImageRenderingMode::Automatic;
    bool flipsForRightToLeft_ = false;
};

// The image as PNG data.
common::Result<common::Bytes> pngRepresentation(const Image& image);

}  // namespace platform::ui
