/*
 * Decodes PNG data or straight RGBA into cairo surfaces, and reads them back as RGBA, single
 * colors or PNG. Pixels are held as ARGB32 words with color premultiplied by alpha, so the RGBA
 * paths convert on the way in and out. Named images come from a bundle through a process-wide
 * cache. Changing a rendering attribute makes a new Image that shares the surface, while
 * recoloring draws a new surface.
 */
#include "platform/ui/Image.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "platform/bundle/Bundle.h"
#include "platform/ui/ImageSurface.h"

#include <memory>

namespace platform::ui {

namespace {

const common::Log kImageLog{"com.tamsor.platform.ui", "image"};

// Borrows the PNG bytes and remembers how far cairo has read; the bytes must outlive the decoding
// call.
struct PngReader {
    std::span<const std::uint8_t> data;
    std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // cairo wants exactly `length` bytes, so a request past the end is an error and a truncated
    // PNG fails to decode.
    if (reader->at + length > reader->data.size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data.data() + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// cairo delivers the encoded file in pieces, so each call appends to the output.
cairo_status_t writePng(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<common::Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// Guards gNamed. Entries are not removed, so a named image stays in memory once loaded.
std::mutex gNamedMutex;
std::map<std::string, std::shared_ptr<const Image>, std::less<>> gNamed;

std::shared_ptr<ImageSurface> copySurface(const ImageSurface& source) {
    auto copy = ImageSurface::create(source.width(), source.height());
    cairo_t* cr = cairo_create(copy->get());
    cairo_set_source_surface(cr, source.get(), 0, 0);
    // SOURCE replaces the target's pixels, alpha included, instead of blending over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(copy->get());
    return copy;
}

}  // namespace

// A scale of zero, below zero or NaN becomes 1, which keeps the division in size() valid.
Image::Image(std::shared_ptr<ImageSurface> surface, double scale, std::string name)
    : surface_(std::move(surface)), scale_(scale > 0 ? scale : 1), name_(std::move(name)) {}

std::shared_ptr<const Image> Image::named(std::string_view name) {
    const bundle::Bundle* main = bundle::Bundle::main();
    if (!main) return nullptr;
    return named(name, *main);
}

std::shared_ptr<const Image> Image::named(std::string_view name, const bundle::Bundle& bundle) {
    if (name.empty()) return nullptr;
    // The bundle path is part of the key, so equal names in two bundles stay apart.
    const std::string cacheKey = bundle.path().string() + "\n" + std::string(name);
    {
        std::lock_guard lock(gNamedMutex);
        if (auto it = gNamed.find(cacheKey); it != gNamed.end()) return it->second;
    }
    std::shared_ptr<const Image> image;
    // The doubled file wins when both exist: 40 pixels at scale 2 measure 20 points. If it is
    // found but cannot be decoded, the single one is not tried.
    if (auto doubled = bundle.pathForResource(std::string(name) + "@2x", "png"))
        image = fromPngFile(*doubled, 2, std::string(name));
    else if (auto single = bundle.pathForResource(name, "png"))
        image = fromPngFile(*single, 1, std::string(name));
    // Failures are not cached, so a later call looks for the file again.
    if (!image) return nullptr;
    std::lock_guard lock(gNamedMutex);
    // The lock is free during loading, so two threads may decode the same image. emplace keeps the
    // entry stored first, and both callers get that one.
    return gNamed.emplace(cacheKey, image).first->second;
}

std::shared_ptr<const Image> Image::fromPng(std::span<const std::uint8_t> png, double scale, std::string name) {
    PngReader reader{png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
    // cairo reports failure through the status of a surface object rather than a null pointer, and
    // that object must still be destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        kImageLog.error("cannot decode %{public}s as a PNG image: %{public}s", name.empty() ? "data" : name.c_str(),
                   cairo_status_to_string(cairo_surface_status(surface)));
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Everything the toolkit draws with is ARGB32.
    auto owned = std::make_shared<ImageSurface>(surface);
    // A PNG without transparency can decode to another format. Repainting it as ARGB32 lets the
    // pixel readers below assume one 32-bit layout.
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) owned = copySurface(*owned);
    return std::make_shared<Image>(std::move(owned), scale, std::move(name));
}

std::shared_ptr<const Image> Image::fromPngFile(const std::filesystem::path& hostPath, double scale, std::string name) {
    auto bytes = common::fs::readFile(hostPath);
    if (!bytes) {
        kImageLog.error("cannot read image %{public}s: %@", hostPath.string(), bytes.error());
        return nullptr;
    }
    // Without a name, the file name minus its extension is used.
    return fromPng(*bytes, scale, name.empty() ? hostPath.stem().string() : std::move(name));
}

std::shared_ptr<const Image> Image::fromRgba(std::size_t width, std::size_t height, std::span<const std::uint8_t> rgba,
                                             double scale) {
    // A buffer that is too short is refused; bytes beyond width * height * 4 are ignored.
    if (rgba.size() < width * height * 4) return nullptr;
    auto surface = ImageSurface::create(width, height);
    // Direct access to the pixels needs a flush before it and mark_dirty after it, or cairo may
    // work with stale contents.
    cairo_surface_flush(surface->get());
    unsigned char* data = cairo_image_surface_get_data(surface->get());
    const int stride = cairo_image_surface_get_stride(surface->get());
    for (std::size_t y = 0; y < height; ++y) {
        // Rows are found by the stride, which may be larger than width * 4.
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &rgba[(y * width + x) * 4];
            const unsigned a = p[3];
            // Premultiplies with rounding: color 200 at alpha 128 gives (25600 + 127) / 255 = 100.
            auto pre = [&](unsigned c) { return (c * a + 127) / 255; };
            // The word is built with shifts as 0xAARRGGBB in native byte order, as cairo defines
            // ARGB32, so this does not depend on endianness.
            row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface->get());
    return std::make_shared<Image>(std::move(surface), scale);
}

// Size in points: pixels divided by the scale.
Size Image::size() const { return {static_cast<double>(pixelWidth()) / scale_, static_cast<double>(pixelHeight()) / scale_}; }
std::string Image::description() const {
    char scale[32];
    std::snprintf(scale, sizeof scale, " @%gx>", scale_);
    return "<Image \"" + name_ + "\" " + describe(size()) + scale;
}

std::size_t Image::pixelWidth() const { return surface_ ? surface_->width() : 0; }
std::size_t Image::pixelHeight() const { return surface_ ? surface_->height() : 0; }

// Copies the Image but not its pixels; the original, which may sit in the named cache, keeps its
// own mode.
std::shared_ptr<const Image> Image::withRenderingMode(ImageRenderingMode mode) const {
    auto copy = std::make_shared<Image>(*this);
    copy->renderingMode_ = mode;
    return copy;
}

std::shared_ptr<const Image> Image::flippedForRightToLeftLayoutDirection() const {
    auto copy = std::make_shared<Image>(*this);
    copy->flipsForRightToLeft_ = true;
    return copy;
}

std::shared_ptr<const Image> Image::flatImageWithColor(const Color& color) const {
    auto surface = ImageSurface::create(pixelWidth(), pixelHeight());
    cairo_t* cr = cairo_create(surface->get());
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    // The image serves as a mask: its alpha, times the color's alpha, decides the coverage, and
    // its own colors are dropped.
    cairo_mask_surface(cr, surface_->get(), 0, 0);
    cairo_destroy(cr);
    cairo_surface_flush(surface->get());
    auto flat = std::make_shared<Image>(std::move(surface), scale_, name_);
    // A new Image starts with default attributes, so the rendering mode and the flip flag are
    // carried over by hand.
    flat->renderingMode_ = renderingMode_;
    flat->flipsForRightToLeft_ = flipsForRightToLeft_;
    return flat;
}

// Returns tightly packed rows of straight RGBA, four bytes a pixel, without the stride's padding;
// an image without a surface gives an empty vector.
std::vector<std::uint8_t> Image::rgba() const {
    std::vector<std::uint8_t> out(pixelWidth() * pixelHeight() * 4);
    if (!surface_) return out;
    cairo_surface_flush(surface_->get());
    const unsigned char* data = cairo_image_surface_get_data(surface_->get());
    const int stride = cairo_image_surface_get_stride(surface_->get());
    for (std::size_t y = 0; y < pixelHeight(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (std::size_t x = 0; x < pixelWidth(); ++x) {
            const std::uint32_t v = row[x];
            const unsigned a = v >> 24;
            // Undoes the premultiplication, capped at 255. The 100 stored for color 200 at alpha
            // 128 returns as (25500 + 64) / 128 = 199, so a round trip can be slightly off. At
            // alpha 0 the color is gone and reads as 0.
            auto un = [&](unsigned c) { return a ? static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a)) : 0; };
            std::uint8_t* p = &out[(y * pixelWidth() + x) * 4];
            p[0] = un((v >> 16) & 0xFF);
            p[1] = un((v >> 8) & 0xFF);
            p[2] = un(v & 0xFF);
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
}

// Coordinates are pixels, not points, and a position outside the image reads as clear.
Color Image::pixelAt(std::size_t x, std::size_t y) const {
    if (!surface_ || x >= pixelWidth() || y >= pixelHeight()) return Color::clear();
    cairo_surface_flush(surface_->get());
    const unsigned char* data = cairo_image_surface_get_data(surface_->get());
    const int stride = cairo_image_surface_get_stride(surface_->get());
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
    const double a = (v >> 24) / 255.0;
    // Divides in floating point, without rounding to a byte: stored 100 at alpha 128 gives
    // 0.78125.
    auto un = [&](unsigned c) { return a > 0 ? (c / 255.0) / a : 0.0; };
    return {un((v >> 16) & 0xFF), un((v >> 8) & 0xFF), un(v & 0xFF), a};
}

// Encodes the pixels alone. The scale is not written, so whoever decodes the data has to supply it
// again.
common::Result<common::Bytes> pngRepresentation(const Image& image) {
    if (!image.surface()) return common::fail(common::PlatformError::Invalid, "the image has no pixels");
    common::Bytes out;
    cairo_surface_flush(image.surface()->get());
    const cairo_status_t status = cairo_surface_write_to_png_stream(image.surface()->get(), writePng, &out);
    if (status != CAIRO_STATUS_SUCCESS)
        return common::fail(common::PlatformError::Invalid, std::string("PNG encoding failed: ") + cairo_status_to_string(status));
    return out;
}

}  // namespace platform::ui
