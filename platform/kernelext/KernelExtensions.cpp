/*
 * Answers queries about loaded kernel extensions from a property list under the device root. Each
 * public query reads the list afresh through readLoaded(), so nothing is cached between calls,
 * then picks entries by address, by UUID or all of them. An unreadable list gives no result,
 * whereas a readable one without matches gives an empty dictionary from the UUID query.
 */
#include "platform/kernelext/KernelExtensions.h"

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"

namespace platform::kernelext {

namespace {

std::optional<common::Dictionary> readLoaded() {
    auto value = common::plist::readFile(common::fs::hostPath(kLoadedExtensionsPath));
    if (!value || !value->isDictionary()) return std::nullopt;
    return std::move(*value->dictionary());
}

// Data of any length but 16 counts as no UUID, which also keeps the copy within the array.
std::optional<common::Uuid> textUuid(const common::Value& info) {
    const common::Bytes* data = info.dataAt(kTextUuidKey);
    if (!data || data->size() != 16) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::copy(data->begin(), data->end(), bytes.begin());
    return common::Uuid(bytes);
}

// Requested keys that the extension lacks are left out, so the result may be an empty dictionary.
common::Value only(const common::Value& info, const std::vector<std::string>& keys) {
    if (keys.empty() || !info.isDictionary()) return info;
    common::Value kept{common::Dictionary{}};
    for (const std::string& key : keys)
        if (const common::Value* v = info.find(key)) kept.set(key, *v);
    return kept;
}

}  // namespace

std::optional<common::Uuid> uuidForAddress(std::uint64_t address) {
    auto loaded = readLoaded();
    if (!loaded) return std::nullopt;
    for (const auto& [identifier, info] : *loaded) {
        const auto start = info.uint64At(kExecLoadAddressKey), size = info.uint64At(kExecLoadSizeKey);
        // Testing the lower bound first keeps the subtraction from wrapping, and subtracting
        // avoids a start + size that could overflow. With start 0x1000 and size 0x200, 0x11ff
        // gives 0x1ff and matches, while 0x1200 does not. The first match ends the search, even if
        // it has no usable UUID.
        if (start && size && address >= *start && address - *start < *size) return textUuid(info);
    }
    return std::nullopt;
}

std::optional<common::Dictionary> loadedInfoByUuid(const std::vector<std::string>& uuids, const std::vector<std::string>& keys) {
    auto loaded = readLoaded();
    if (!loaded) return std::nullopt;
    common::Dictionary found;
    for (const auto& [identifier, info] : *loaded) {
        const auto uuid = textUuid(info);
        if (!uuid) continue;
        const std::string text = uuid->string();
        // The comparison is on exact text, so a UUID in another letter case finds nothing.
        if (std::find(uuids.begin(), uuids.end(), text) != uuids.end()) found[text] = only(info, keys);
    }
    return found;
}

std::optional<common::Dictionary> loadedInfo(const std::vector<std::string>& keys) {
    auto loaded = readLoaded();
    if (!loaded) return std::nullopt;
    common::Dictionary all;
    for (const auto& [identifier, info] : *loaded) all[identifier] = only(info, keys);
    return all;
}

}  // namespace platform::kernelext
