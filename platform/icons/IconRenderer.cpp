/*
 * Finds a bundle's icon file and returns its PNG bytes unchanged, with the size taken from the
 * header. The info dictionary gives the name, and files are opened relative to the bundle's
 * directory descriptor. A candidate that cannot be read or is refused yields nothing, so a
 * rejected variant falls back to the plain name.
 */
#include "platform/icons/IconRenderer.h"

#include <fcntl.h>

#include <array>
#include <cstring>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"

namespace platform::icons {

namespace {

constexpr std::size_t kIconLimit = 4 << 20;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// A PNG whose first chunk is its header, of an icon's size.
std::optional<Image> pngImage(common::Bytes bytes) {
    // 24 bytes reach the end of the height: signature 8, chunk length 4, type 4, width 4, height
    // 4.
    if (bytes.size() < 24 || !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()) ||
        std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    // Braced initializers run left to right, so both sizes are read before bytes is moved away.
    Image image{bigEndian32(bytes.data() + 16), bigEndian32(bytes.data() + 20), std::move(bytes)};
    if (image.width == 0 || image.height == 0 || image.width > kMaxIconDimension || image.height > kMaxIconDimension) return std::nullopt;
    return image;
}

std::optional<std::string> iconName(const common::Value& info) {
    std::string name;
    if (const std::string* file = info.stringAt("CFBundleIconFile")) name = *file;
    else if (const common::Array* files = info.arrayAt("CFBundleIconFiles"); files && !files->empty())
        name = std::string(files->front().stringOr(""));
    else name = "Icon.png";
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    if (name.find('.') == std::string::npos) name += ".png";
    return name;
}

std::optional<Image> readIcon(common::BorrowedFd bundle, const std::string& name) {
    auto fd = common::fs::openUnder(bundle, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd) return std::nullopt;
    auto bytes = common::fs::readAll(fd->borrow(), kIconLimit);
    if (!bytes) return std::nullopt;
    return pngImage(std::move(*bytes));
}

}  // namespace

std::optional<Image> homeScreenIconForBundle(const std::string& bundleDevicePath, const common::Value& info) {
    const std::optional<std::string> name = iconName(info);
    if (!name) return std::nullopt;
    common::UniqueFd bundle(::open(common::fs::hostPath(bundleDevicePath).c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!bundle.valid()) return std::nullopt;
    const auto dot = name->rfind('.');
    if (auto retina = readIcon(bundle.borrow(), name->substr(0, dot) + "@2x" + name->substr(dot))) return retina;
    return readIcon(bundle.borrow(), *name);
}

}  // namespace platform::icons
