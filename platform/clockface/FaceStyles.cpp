/*
 * Loads the table of face styles from a property list and answers which styles exist, what they
 * allow and which are available on a device. shared() reads the file on first use under a mutex
 * and keeps the result; fromValue builds a table from any value. Parsing is lenient: an unusable
 * entry is skipped and a missing field gets a default. Lookups go through find, which returns a
 * pointer into the table, so it is valid only as long as the table lives.
 */
#include "platform/clockface/FaceStyles.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/clockface/SystemAppStateCache.h"

namespace platform::clockface {

namespace {

const common::Log kFaceStylesLog{"com.tamsor.tiklotimekit", "face-styles"};

std::vector<std::string> strings(const common::Array* array) {
    std::vector<std::string> out;
    if (array)
        for (const common::Value& v : *array)
            if (v.string()) out.push_back(*v.string());
    return out;
}

// Only "Style" is required. An entry with nothing but {"Style": 7} becomes an available,
// non-internal style for every device, with class YTKFace and no slots.
std::optional<FaceStyleInfo> styleFromValue(const common::Value& entry) {
    auto style = entry.int64At("Style");
    if (!style || *style < INT32_MIN || *style > INT32_MAX) return std::nullopt;
    FaceStyleInfo info;
    info.style = static_cast<std::int32_t>(*style);
    info.name = std::string(entry.find("Name") ? entry.find("Name")->stringOr("") : "");
    info.className = std::string(entry.find("ClassName") ? entry.find("ClassName")->stringOr("YTKFace") : "YTKFace");
    if (const auto* names = entry.dictionaryAt("LocalizedNames")) info.localizedNames = *names;
    info.available = entry.boolAt("Available").value_or(true);
    // An empty list means no limit by device, see isAvailable.
    info.devices = strings(entry.arrayAt("Devices"));
    if (const std::string* app = entry.stringAt("RequiresSystemApp")) info.requiredSystemApp = *app;
    info.singular = entry.boolAt("Singular").value_or(false);
    info.internal = entry.boolAt("Internal").value_or(false);
    info.requiresMigration = entry.boolAt("RequiresMigration").value_or(false);
    if (const auto* options = entry.dictionaryAt("Options")) info.defaultOptions = *options;
    if (const std::string* unique = entry.stringAt("UniqueOption")) info.uniqueOption = *unique;
    if (const auto* values = entry.arrayAt("UniqueValues")) info.uniqueValues = *values;
    if (const auto* slots = entry.arrayAt("Slots")) {
        for (const common::Value& s : *slots) {
            const std::string* name = s.stringAt("Slot");
            if (!name) continue;
            // A missing default becomes a null value, which Face::defaultFaceOfStyle takes as no
            // complication for that slot.
            ComplicationSlot slot{*name, {}, s.find("Default") ? *s.find("Default") : common::Value()};
            if (const auto* types = s.arrayAt("AllowedTypes"))
                for (const common::Value& t : *types)
                    if (auto n = t.asInt64()) slot.allowedTypes.push_back(*n);
            info.slots.push_back(std::move(slot));
        }
    }
    return info;
}

// Guards the sharedTable pointer. loadShared does not lock it, so its callers must hold it
// already.
std::mutex sharedMutex;
std::shared_ptr<const FaceStyles> sharedTable;

// If the file cannot be read, the error is logged and an empty table is returned, not null.
// shared() then keeps that table and does not try again, so each style stays unknown.
std::shared_ptr<const FaceStyles> loadShared() {
    auto table = common::plist::readFile(common::fs::hostPath(kFaceStylesPath));
    if (!table) kFaceStylesLog.error("cannot read the face styles: %@", table.error());
    return std::make_shared<FaceStyles>(FaceStyles::fromValue(table ? *table : common::Value()));
}

}  // namespace

// Names are matched exactly. The pointer leads into the slots vector, so changing that vector may
// invalidate it.
const ComplicationSlot* FaceStyleInfo::slot(std::string_view name) const {
    auto it = std::find_if(slots.begin(), slots.end(), [&](const ComplicationSlot& s) { return s.name == name; });
    return it == slots.end() ? nullptr : &*it;
}

const FaceStyles& FaceStyles::shared() {
    std::lock_guard lock(sharedMutex);
    if (!sharedTable) sharedTable = loadShared();
    // The table is never replaced while the process serves (only tests reload it).
    return *sharedTable;
}

void FaceStyles::reloadForTesting() {
    std::lock_guard lock(sharedMutex);
    sharedTable = loadShared();
}

FaceStyles FaceStyles::fromValue(const common::Value& table) {
    FaceStyles styles;
    // The first entry for a style number wins; find runs on the table built so far, and later
    // duplicates are dropped. With entries 3, 5, 3, the table holds 3 and 5.
    if (const auto* entries = table.arrayAt("Styles"))
        for (const common::Value& entry : *entries)
            if (auto info = styleFromValue(entry); info && !styles.find(info->style)) styles.styles_.push_back(std::move(*info));
    if (const auto* defaults = table.arrayAt("DefaultLibraryFaceStyles"))
        for (const common::Value& v : *defaults)
            if (auto n = v.asInt64()) styles.defaultLibrary_.push_back(static_cast<std::int32_t>(*n));
    styles.defaultSelected_ = table.int64At("DefaultLibrarySelectedFace").value_or(0);
    styles.prideAvailable_ = table.boolAt("PrideFaceAvailable").value_or(false);
    return styles;
}

const FaceStyleInfo* FaceStyles::find(std::int32_t style) const {
    auto it = std::find_if(styles_.begin(), styles_.end(), [&](const FaceStyleInfo& s) { return s.style == style; });
    return it == styles_.end() ? nullptr : &*it;
}

// All conditions must hold: the entry's own flag, the device's product type if a list is given,
// and the required app if one is named. The app cache is asked last, only when the other checks
// have passed.
bool FaceStyles::isAvailable(std::int32_t style, const FaceDevice& device) const {
    const FaceStyleInfo* info = find(style);
    if (!info || !info->available) return false;
    if (!info->devices.empty() &&
        std::find(info->devices.begin(), info->devices.end(), device.productType) == info->devices.end())
        return false;
    return !info->requiredSystemApp || SystemAppStateCache::shared().isInstalled(*info->requiredSystemApp);
}

// Leaves out internal styles, which availableInternal returns instead, so no style is in both
// lists. The order is that of the table.
std::vector<std::int32_t> FaceStyles::allAvailable(const FaceDevice& device) const {
    std::vector<std::int32_t> out;
    for (const FaceStyleInfo& s : styles_)
        if (!s.internal && isAvailable(s.style, device)) out.push_back(s.style);
    return out;
}

std::vector<std::int32_t> FaceStyles::availableInternal(const FaceDevice& device) const {
    std::vector<std::int32_t> out;
    for (const FaceStyleInfo& s : styles_)
        if (s.internal && isAvailable(s.style, device)) out.push_back(s.style);
    return out;
}

// The table's list as it stands: it is not filtered by availability, and the device makes no
// difference.
std::vector<std::int32_t> FaceStyles::defaultLibraryStyles(const FaceDevice&) const { return defaultLibrary_; }
std::int64_t FaceStyles::defaultLibrarySelectedFace(const FaceDevice&) const { return defaultSelected_; }
bool FaceStyles::isPrideFaceAvailable(const FaceDevice& device) const {
    // The table's separate switch and the style's own availability must both allow it.
    return prideAvailable_ && isAvailable(kPrideFaceStyle, device);
}

std::string FaceStyles::description(std::int32_t style) const {
    // -1 stands for no style and is answered before the lookup. An entry with an empty name reads
    // as unknown, like a missing one.
    if (style == -1) return "none";
    const FaceStyleInfo* info = find(style);
    if (!info || info->name.empty()) return "unknown style " + std::to_string(style);
    return info->name;
}

std::string FaceStyles::localizedName(std::int32_t style, std::string_view locale) const {
    const FaceStyleInfo* info = find(style);
    if (!info) return description(style);
    // Cuts the locale at the first separator to get its language: "pt-BR" tries "pt-BR", then
    // "pt". A locale without a separator gives the same key twice, which is harmless.
    std::string language(locale.substr(0, locale.find_first_of("_-@")));
    for (const std::string& key : {std::string(locale), language})
        if (auto it = info->localizedNames.find(key); it != info->localizedNames.end() && it->second.string())
            return *it->second.string();
    return description(style);
}

}  // namespace platform::clockface
