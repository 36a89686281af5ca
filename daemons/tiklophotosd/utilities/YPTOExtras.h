#pragma once
// The legacy protocol's asset URLs ("assets-library://asset/asset.JPG?id=<UUID>&ext=JPG"), the
// 16-byte digest of a full sync and its helpers.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/value/Value.h"

namespace tiklophotosd {

std::string assetURLForUUID(std::string_view uuid);
// The "id" query parameter of an "assets-library" URL; none for any other.
std::optional<std::string> assetUUID(std::string_view url);
std::optional<common::Uuid> assetUUIDObject(std::string_view url);
// The URL's host.
std::string launchAction(std::string_view url);
// "k=v" pieces of the query, percent-decoded; pieces that are not one key and one value, or do
// not decode, are skipped; a later key replaces an earlier one. None without a query.
std::optional<std::map<std::string, std::string>> queryParams(std::string_view url);

using Digest = std::array<std::uint8_t, 16>;
Digest md5sum(std::span<const std::uint8_t> data);
// Each byte in lower-case hexadecimal without a leading zero ("%x" per byte).
std::string digestString(const Digest& digest);
common::Bytes digestData(const Digest& digest);
// The digest held in exactly 16 bytes, else 16 zero bytes.
Digest digestFromData(std::span<const std::uint8_t> data);
inline bool digestEqual(const Digest& a, const Digest& b) { return a == b; }

}  // namespace tiklophotosd
