#pragma once
// The 2-D library's picture behind an Image (internal to the toolkit).

#include <cairo.h>

#include <cstddef>
#include <memory>

namespace platform::ui {

class ImageSurface {
public:
    // Takes a reference to `surface` (an image surface in premultiplied ARGB32).
    explicit ImageSurface(cairo_surface_t* surface) : surface_(surface) {}
    ~ImageSurface() { cairo_surface_destroy(surface_); }
    ImageSurface(const ImageSurface&) = delete;
    ImageSurface& operator=(const ImageSurface&) = delete;

    static std::shared_ptr<ImageSurface> create(std::size_t width, std::size_t height) {
        return std::make_shared<ImageSurface>(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    }

    cairo_surface_t* get() const { return surface_; }
    std::size_t width() const { return static_cast<std::size_t>(cairo_image_surface_get_width(surface_)); }
    std::size_t height() const { return static_cast<std::size_t>(cairo_image_surface_get_height(surface_)); }

private:
    cairo_surface_t* surface_;
};

}  // namespace platform::ui
