#include "platform/icons/ImageEncoder.h"

namespace platform::icons {

std::optional<ImageDestination> ImageDestination::createWithData(std::string_view type, std::size_t count) {
    if (type != kPngType || count != 1) return std::nullopt;
    return ImageDestination();
}

common::Result<common::Bytes> ImageDestination::finalize() const {
    if (!image_ || image_->png.empty()) return common::fail(common::PlatformError::Invalid, "no image to encode");
    return image_->png;
}

}  // namespace platform::icons
