/*
 * Converts complications and face configurations to and from plain values, and sums them up as
 * text. Archiving uses the same value form: encode stores the result of toValue under one key, and
 * decode hands it back to fromValue, so the checks on shape live in one place.
 * Complication::fromValue calls itself once a tombstone is met, and FaceConfiguration::fromValue
 * calls it for each slot. These checks know nothing of styles; whether a slot or type fits a face
 * is decided by Face.
 */
#include "platform/clockface/FaceConfiguration.h"

#include "common/archive/ClassNames.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/plist/PropertyList.h"

namespace platform::clockface {

namespace {

const common::archive::ClassRegistration<FaceConfiguration> kConfigurationClass{
    std::string(FaceConfiguration::kArchiveClassName), {"NSObject"}};

constexpr std::string_view kTypeKey = "type";
constexpr std::string_view kTombstoneKey = "tombstone";

common::Error malformedConfiguration(std::string what) { return common::Error(common::PlatformError::Malformed, std::move(what)); }

// Falls back to the value's own description when it cannot be written as JSON, so the summary text
// never fails.
std::string compact(const common::Value& value) {
    auto json = common::plist::writeJson(value, {.dataAsBase64 = true, .datesAsIso8601 = true, .uuidsAsStrings = true});
    return json ? *json : value.description();
}

}  // namespace

common::Value Complication::toValue() const {
    // A tombstone writes only what it holds; its own type and details are left out.
    if (tombstoneOf) return common::Value(common::Dictionary{{std::string(kTombstoneKey), tombstoneOf->toValue()}});
    common::Dictionary out = details;
    // Set after the details are copied, so the type field wins over a "type" key in them. Type 5
    // with details {"a": 1} becomes {"a": 1, "type": 5}.
    out[std::string(kTypeKey)] = common::Value::int64(type);
    return common::Value(std::move(out));
}

common::Result<Complication> Complication::fromValue(const common::Value& value) {
    if (!value.isDictionary()) return common::fail(malformedConfiguration("a complication is not a dictionary"));
    Complication c;
    // Looked for before the type, so a dictionary with a "tombstone" key is read as a tombstone
    // and its other keys are dropped.
    if (const common::Value* held = value.find(kTombstoneKey)) {
        TRY_ASSIGN(Complication inner, fromValue(*held));
        // Tombstones are one level deep: complication() unwraps once and expects a real
        // complication there.
        if (inner.isTombstone()) return common::fail(malformedConfiguration("a tombstone holds a tombstone"));
        c.tombstoneOf = std::make_shared<const Complication>(std::move(inner));
        return c;
    }
    auto type = value.int64At(kTypeKey);
    if (!type) return common::fail(malformedConfiguration("a complication has no type"));
    c.type = *type;
    c.details = *value.dictionary();
    // The type lives in its own field. Left in the details as well, it would show up twice in
    // description() and make a parsed complication differ from an equal one built by hand.
    c.details.erase(std::string(kTypeKey));
    return c;
}

std::string Complication::description() const {
    if (tombstoneOf) return "tombstone(" + tombstoneOf->description() + ")";
    return details.empty() ? std::to_string(type) : std::to_string(type) + compact(common::Value(details));
}

// Tombstones are compared by what they hold, not by pointer, so two parsed separately from the
// same value are equal. A tombstone never equals the live complication it holds.
bool operator==(const Complication& a, const Complication& b) {
    if (a.isTombstone() != b.isTombstone()) return false;
    if (a.isTombstone()) return *a.tombstoneOf == *b.tombstoneOf;
    return a.type == b.type && a.details == b.details;
}

std::optional<common::Value> FaceConfiguration::option(std::string_view editMode) const {
    auto it = options_.find(editMode);
    if (it == options_.end()) return std::nullopt;
    return it->second;
}

// The pointer leads into the map: setting the same slot again changes the object behind it, and it
// must not be kept once the configuration is replaced or destroyed.
const Complication* FaceConfiguration::complicationForSlot(std::string_view slot) const {
    auto it = complications_.find(slot);
    return it == complications_.end() ? nullptr : &it->second;
}

void FaceConfiguration::setComplication(Complication complication, std::string slot) {
    complications_[std::move(slot)] = std::move(complication);
}

// The map keeps slots sorted by name, so the order in which they were set does not show. Slot "a"
// with type 0 and slot "b" with a tombstone of type 5 give complications={a:0,b:tombstone(5)}.
std::string FaceConfiguration::validationString() const {
    std::string out = "options=" + compact(common::Value(options_)) + " complications={";
    bool first = true;
    for (const auto& [slot, complication] : complications_) {
        if (!first) out += ",";
        first = false;
        out += slot + ":" + complication.description();
    }
    out += "} resources=";
    out += resourceDirectoryExists_ ? "YES" : "NO";
    return out;
}

common::Value FaceConfiguration::toValue() const {
    common::Dictionary complications;
    for (const auto& [slot, complication] : complications_) complications[slot] = complication.toValue();
    return common::Value(common::Dictionary{{"options", common::Value(options_)},
                                            {"complications", common::Value(std::move(complications))},
                                            {"resourceDirectoryExists", resourceDirectoryExists_}});
}

// Each key may be absent or null and then keeps its default, but a wrong kind of value fails the
// whole configuration. Unknown keys are ignored, which lets a complete face JSON be passed in.
common::Result<FaceConfiguration> FaceConfiguration::fromValue(const common::Value& value) {
    if (!value.isDictionary()) return common::fail(malformedConfiguration("a configuration is not a dictionary"));
    FaceConfiguration c;
    if (const common::Value* options = value.find("options"); options && !options->isNull()) {
        if (!options->dictionary()) return common::fail(malformedConfiguration("options are not a dictionary"));
        c.options_ = *options->dictionary();
    }
    if (const common::Value* complications = value.find("complications"); complications && !complications->isNull()) {
        if (!complications->dictionary()) return common::fail(malformedConfiguration("complications are not a dictionary"));
        for (const auto& [slot, complication] : *complications->dictionary())
            c.complications_[slot] = TRY(Complication::fromValue(complication));
    }
    if (const common::Value* exists = value.find("resourceDirectoryExists"); exists && !exists->isNull()) {
        if (!exists->isBool()) return common::fail(malformedConfiguration("resourceDirectoryExists is not a bool"));
        c.resourceDirectoryExists_ = *exists->asBool();
    }
    return c;
}

void FaceConfiguration::encode(common::archive::Encoder& encoder) const { encoder.encodeValue("configuration", toValue()); }

common::Result<void> FaceConfiguration::decode(common::archive::Decoder& decoder) {
    TRY_ASSIGN(common::Value value, decoder.decodeValue("configuration"));
    // Decoded into a separate object first, so bad input leaves this configuration unchanged.
    auto decoded = fromValue(value);
    if (!decoded) return common::fail(decoder.corrupt(decoded.error().localizedDescription()));
    *this = std::move(*decoded);
    return {};
}

}  // namespace platform::clockface
