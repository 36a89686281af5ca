#include "daemons/tiklotimekitd/YTKDCollectionManifest.h"

#include <algorithm>

#include "common/fs/Directory.h"
#include "common/plist/PropertyList.h"
#include "platform/clockface/FaceStyles.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

using platform::clockface::logFor;
using platform::clockface::LogDomain;

constexpr std::string_view kUuidKey = "uuid";
constexpr std::string_view kStyleKey = "style";

common::Error invalidArchive(std::string text) { return common::Error(common::PlatformError::Malformed, std::move(text)); }

bool isMissing(const common::Error& error) { return error.is(common::kPosixErrorDomain, 2); }

}  // namespace

std::string plistClassName(const common::Value* value) {
    if (!value) return "(null)";
    switch (value->type()) {
    case common::Value::Type::String: return "NSString";
    case common::Value::Type::Integer:
    case common::Value::Type::Real:
    case common::Value::Type::Bool: return "NSNumber";
    case common::Value::Type::Data: return "NSData";
    case common::Value::Type::Date: return "NSDate";
    case common::Value::Type::Array: return "NSArray";
    case common::Value::Type::Dictionary: return "NSDictionary";
    case common::Value::Type::Uuid: return "NSUUID";
    case common::Value::Type::Null: return "NSNull";
    default: return "NSObject";
    }
}

common::Result<YTKDCollectionManifest> YTKDCollectionManifest::fromPlistValue(const common::Value& value) {
    YTKDCollectionManifest manifest;
    const common::Array* entries = value.array();
    if (!entries) return manifest;
    for (const common::Value& entry : *entries) {
        if (!entry.isDictionary()) return common::fail(invalidArchive("expected a dictionary (instead found " + plistClassName(&entry) + ")"));
        const common::Value* uuidValue = entry.find(kUuidKey);
        if (!uuidValue || !uuidValue->string())
            return common::fail(invalidArchive("expected a string for key 'uuid' (instead found " + plistClassName(uuidValue) + ")"));
        auto uuid = common::Uuid::parse(*uuidValue->string());
        if (!uuid) return common::fail(invalidArchive("could not generate UUID from string: " + *uuidValue->string()));
        const common::Value* styleValue = entry.find(kStyleKey);
        std::optional<std::int32_t> style;
        if (styleValue) {
            auto n = styleValue->isNumber() && !styleValue->isBool() ? styleValue->asInt64() : std::nullopt;
            if (!n) return common::fail(invalidArchive("expected a number for key 'style' (instead found " + plistClassName(styleValue) + ")"));
            style = static_cast<std::int32_t>(*n);
        }
        manifest.orderedUUIDs_.push_back(*uuid);
        if (style) manifest.stylesByUUID_[*uuid] = *style;
    }
    return manifest;
}

std::optional<YTKDCollectionManifest> YTKDCollectionManifest::initWithContentsOfFile(const common::fs::Directory& directory,
                                                                                    std::string_view relative) {
    auto bytes = directory.readFile(relative);
    if (!bytes) {
        if (!isMissing(bytes.error()))
            logFor(LogDomain::StoreFiles).error("Unable to read manifest at path %{public}s: %@", std::string(relative), bytes.error());
        return emptyManifest();
    }
    auto value = common::plist::read(*bytes);
    if (!value) return emptyManifest();
    auto manifest = fromPlistValue(*value);
    if (!manifest) {
        logFor(LogDomain::StoreFiles).error("Unable to read manifest at path %{public}s: %{public}@", std::string(relative),
                                            manifest.error().localizedDescription());
        return std::nullopt;
    }
    return std::move(*manifest);
}

common::Value YTKDCollectionManifest::plistValue() const {
    common::Array entries;
    for (const common::Uuid& uuid : orderedUUIDs_) {
        common::Dictionary entry{{std::string(kUuidKey), uuid.string()}};
        if (auto it = stylesByUUID_.find(uuid); it != stylesByUUID_.end()) entry[std::string(kStyleKey)] = common::Value::int64(it->second);
        entries.emplace_back(std::move(entry));
    }
    return common::Value(std::move(entries));
}

void YTKDCollectionManifest::writeToFile(const common::fs::Directory& directory, std::string_view relative) const {
    auto bytes = common::plist::writeXml(plistValue());
    auto written = bytes ? directory.writeFileAtomically(relative, *bytes, 0644) : common::Result<void>(common::fail(bytes.error()));
    if (!written) logFor(LogDomain::StoreFiles).error("cannot write the manifest: %@", written.error());
}

std::int32_t YTKDCollectionManifest::faceStyleForUUID(const common::Uuid& uuid) const {
    auto it = stylesByUUID_.find(uuid);
    return it == stylesByUUID_.end() ? -1 : it->second;
}

bool YTKDCollectionManifest::addUUID(const common::Uuid& uuid, std::int32_t style) {
    bool added = stylesByUUID_.emplace(uuid, style).second;
    if (std::find(orderedUUIDs_.begin(), orderedUUIDs_.end(), uuid) == orderedUUIDs_.end()) orderedUUIDs_.push_back(uuid);
    return added;
}

bool YTKDCollectionManifest::removeUUID(const common::Uuid& uuid) {
    bool removed = stylesByUUID_.erase(uuid) > 0;
    orderedUUIDs_.erase(std::remove(orderedUUIDs_.begin(), orderedUUIDs_.end(), uuid), orderedUUIDs_.end());
    return removed;
}

bool YTKDCollectionManifest::updateOrderWithUUIDs(const std::vector<common::Uuid>& uuids) {
    std::vector<common::Uuid> order = uuids;
    for (const common::Uuid& old : orderedUUIDs_)
        if (std::find(uuids.begin(), uuids.end(), old) == uuids.end()) order.push_back(old);
    bool changed = order != orderedUUIDs_;
    orderedUUIDs_ = std::move(order);
    return changed;
}

void YTKDCollectionManifest::removeAllUUIDs() {
    orderedUUIDs_.clear();
    stylesByUUID_.clear();
}

std::string YTKDCollectionManifest::description() const {
    std::string out = "CollectionManifest[";
    for (std::size_t i = 0; i < orderedUUIDs_.size(); ++i) {
        if (i) out += ", ";
        out += "(" + orderedUUIDs_[i].string() + ":" + platform::clockface::faceStyleDescription(faceStyleForUUID(orderedUUIDs_[i])) + ")";
    }
    return out + "]";
}

}  // namespace tiklotimekitd
