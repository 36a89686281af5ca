#pragma once
// The resource grabber: icon image data of an app for an icon variant, rendered here, and the
// icon cache of a pairing, kept in that pairing's store folder (the paired-device registry's
// storage directory of the pairing) so that each pairing has icons of its own.
//
// Rendering: the PNG icon of the app's bundle (IconRenderer.h) when it has one, else a PNG made
// from the bundle identifier and the variant alone (the same bytes every time). Variants
// 0 to kIconVariantCount - 1 can be rendered, each at its own size; there is no icon without an
// app record or for another variant.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::appregistry {
struct ApplicationProxy;
}

namespace platform::icons {

inline constexpr std::int32_t kIconVariantCount = 16;

// The edge in pixels of a variant's made-up icon; none for a variant that cannot be rendered.
std::optional<std::uint32_t> iconVariantSize(std::int32_t variant);

// Icon image data for the app, or none (no record, a variant outside the range).
std::optional<common::Bytes> iconData(std::string_view bundleID, std::int32_t variant,
                                      const appregistry::ApplicationProxy* record);

// The PNG made for an app without an icon of its own: a square of the variant's size in a
// colour drawn from the bundle identifier.
common::Bytes madeUpIcon(std::string_view bundleID, std::uint32_t size);

// The icon cache, keyed by (variant, bundle identifier, store path). The store path is a device
// path; a bundle identifier that cannot name one file is never cached. Icons are kept per
// pairing only: a store with no path (no current pairing) keeps nothing and fails, since no
// look-up or purge would ever reach an icon kept for no pairing.
class IconCache {
public:
    static std::optional<common::Bytes> lookUp(std::int32_t variant, std::string_view bundleID, std::string_view storePath);
    static common::Result<void> store(const common::Bytes& data, std::int32_t variant, std::string_view bundleID,
                                      std::optional<std::string_view> storePath);
    // Afterwards no icon of the pairing is found.
    static common::Result<void> invalidate(std::string_view storePath);
};

}  // namespace platform::icons
