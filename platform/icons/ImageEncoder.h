#pragma once
// Encoding images into memory. Only the type "public.png" and one image per destination.

#include <string_view>

#include "common/core/Result.h"
#include "platform/icons/Image.h"

namespace platform::icons {

inline constexpr std::string_view kPngType = "public.png";

class ImageDestination {
public:
    // None for a type other than PNG or a count other than 1.
    static std::optional<ImageDestination> createWithData(std::string_view type, std::size_t count);
    void addImage(const Image& image) { image_ = image; }
    // The encoded data; fails when no image was added.
    common::Result<common::Bytes> finalize() const;

private:
    ImageDestination() = default;
    std::optional<Image> image_;
};

// The image decoded and written anew as an 8-bit RGBA PNG (libpng): only pixels pass, never the
// source file's other chunks. Fails when the image's PNG does not decode or is wider or taller
// than kMaxIconDimension (checked on its header, before any pixel is allocated).
common::Result<common::Bytes> reencodeAsPng(const Image& image);

}  // namespace platform::icons
