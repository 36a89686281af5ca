/*
 * Turns an image into PNG bytes in two ways. A destination returns the stored bytes as they are,
 * while re-encoding decodes them to RGBA pixels with libpng and writes a new file from those
 * pixels alone.
 */
#include "platform/icons/ImageEncoder.h"

#include <png.h>

#include <memory>

namespace platform::icons {

std::optional<ImageDestination> ImageDestination::createWithData(std::string_view type, std::size_t count) {
    if (type != kPngType || count != 1) return std::nullopt;
    return ImageDestination();
}

common::Result<common::Bytes> ImageDestination::finalize() const {
    if (!image_ || image_->png.empty()) return common::fail(common::PlatformError::Invalid, "no image to encode");
    return image_->png;
}

common::Result<common::Bytes> reencodeAsPng(const Image& image) {
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&decoded, image.png.data(), image.png.size()))
        return common::fail(common::PlatformError::Malformed, std::string("the icon does not decode: ") + decoded.message);
    // Uses the size libpng read from the bytes, not the image's own width and height fields, which
    // may differ. Passing bounds the buffer below to 1024 x 1024 x 4 = 4194304 bytes.
    if (decoded.width > kMaxIconDimension || decoded.height > kMaxIconDimension) {
        png_image_free(&decoded);
        return common::fail(common::PlatformError::Invalid, "the icon is larger than an icon may be");
    }
    decoded.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(decoded));
    if (!png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&decoded);
        return common::fail(common::PlatformError::Malformed, std::string("the icon does not decode: ") + decoded.message);
    }
    png_image encoded{};
    encoded.version = PNG_IMAGE_VERSION;
    encoded.width = decoded.width;
    encoded.height = decoded.height;
    encoded.format = PNG_FORMAT_RGBA;
    // With a null buffer the first write only reports the size needed; the second fills the buffer
    // and sets size to the bytes written.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&encoded, nullptr, &size, 0, pixels.data(), 0, nullptr))
        return common::fail(common::PlatformError::Invalid, std::string("the icon does not encode: ") + encoded.message);
    common::Bytes out(size);
    if (!png_image_write_to_memory(&encoded, out.data(), &size, 0, pixels.data(), 0, nullptr))
        return common::fail(common::PlatformError::Invalid, std::string("the icon does not encode: ") + encoded.message);
    out.resize(size);
    return out;
}

}  // namespace platform::icons
