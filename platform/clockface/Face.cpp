/*
 * Builds, queries, changes and archives clock faces against the shared style table. A face stores
 * just its style number, so class name, slots, allowed types and the singular flag are looked up
 * in the table on each call; an unknown style gives a neutral answer such as false or an empty
 * list. Archived faces are decoded through fromJSONObject, so they obey the same style rules as
 * JSON ones. applyConfiguration keeps the resource flag the face already had, while
 * setResourceDirectory sets it from the path.
 */
#include "platform/clockface/Face.h"

#include <algorithm>

#include "common/archive/ClassNames.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/KeyedArchive.h"
#include "platform/clockface/FaceStyles.h"

namespace platform::clockface {

namespace {

const common::archive::ClassRegistration<Face> kFaceClass{std::string(Face::kArchiveClassName), {"NSObject"}};

// Faces decoded on this thread accept styles kept for migration (unarchiveFace's argument
// reaches the decoder this way: Archivable::decode takes none).
thread_local Migration decodingMigration = Migration::No;

common::Error malformed(std::string what) { return common::Error(common::PlatformError::Malformed, std::move(what)); }

// The slot must exist in the style even for a tombstone or an empty complication. The type check
// is looser: type 0 and tombstones pass in any known slot. With allowed types 1 and 4, a live
// complication of type 2 is refused, while a tombstone holding type 2 is accepted.
bool allows(const FaceStyleInfo& info, const FaceConfiguration& configuration) {
    for (const auto& [slot, complication] : configuration.complications()) {
        const ComplicationSlot* known = info.slot(slot);
        if (!known) return false;
        const Complication& shown = complication.complication();
        if (!complication.isTombstone() && shown.type != 0 &&
            std::find(known->allowedTypes.begin(), known->allowedTypes.end(), shown.type) == known->allowedTypes.end())
            return false;
    }
    // A style without default options puts no limit on option names. Otherwise each option must be
    // one the style has a default for; its value is not compared.
    if (info.defaultOptions.empty()) return true;
    return std::all_of(configuration.options().begin(), configuration.options().end(),
                       [&](const auto& option) { return info.defaultOptions.count(option.first) > 0; });
}

}  // namespace

// Returns at the first failure, so a caller never gets a half-filled face. Slots are checked
// against the style, but complication types and option names are not; applyConfiguration is the
// stricter gate.
common::Result<Face> Face::fromJSONObject(const common::Value& json, const FaceDevice& device, Migration migration) {
    if (!json.isDictionary()) return common::fail(malformed("a face is not a JSON object"));
    auto style = json.int64At("style");
    // The table is keyed by 32-bit numbers, so the range is checked before the cast; otherwise
    // 4294967297 could wrap round to style 1.
    if (!style || *style < INT32_MIN || *style > INT32_MAX) return common::fail(malformed("a face has no style"));
    const FaceStyleInfo* info = FaceStyles::shared().find(static_cast<std::int32_t>(*style));
    if (!info) return common::fail(malformed("unknown face style " + std::to_string(*style)));
    if (info->requiresMigration && migration == Migration::No)
        return common::fail(malformed("face style " + std::to_string(*style) + " is only read when migrating"));
    Face face;
    face.style_ = info->style;
    face.device_ = device;
    // The configuration's keys sit beside "style" in the same dictionary, so the whole object is
    // passed on and fromValue picks out its own keys.
    TRY_ASSIGN(face.configuration_, FaceConfiguration::fromValue(json));
    for (const auto& [slot, complication] : face.configuration_.complications())
        if (!info->slot(slot)) return common::fail(malformed("face style " + std::to_string(*style) + " has no slot " + slot));
    // An absent or null date means none, but any other value that is not a number fails the whole
    // face.
    if (const common::Value* date = json.find("creationDate"); date && !date->isNull()) {
        auto seconds = date->asDouble();
        if (!seconds) return common::fail(malformed("creationDate is not a number"));
        face.creationDate_ = common::Date{*seconds};
    }
    face.editedState_ = json.int64At("editedState").value_or(0);
    face.origin_ = json.int64At("origin").value_or(0);
    return face;
}

std::optional<Face> Face::defaultFaceOfStyle(std::int32_t style, const FaceDevice& device) {
    const FaceStyleInfo* info = FaceStyles::shared().find(style);
    if (!info) return std::nullopt;
    Face face;
    face.style_ = style;
    face.device_ = device;
    for (const auto& [mode, value] : info->defaultOptions) face.configuration_.setOption(mode, value);
    // A slot whose default is null or does not parse is left without a complication; the face is
    // still made.
    for (const ComplicationSlot& slot : info->slots)
        if (!slot.defaultComplication.isNull())
            if (auto complication = Complication::fromValue(slot.defaultComplication))
                face.configuration_.setComplication(std::move(*complication), slot.name);
    return face;
}

common::Value Face::jsonObjectRepresentation() const {
    // Adds the face's keys to the configuration's own dictionary, giving the flat form that
    // fromJSONObject reads. The device and the directory path are not in it: encode stores the
    // path apart, and decode supplies the current device.
    common::Value json = configuration_.toValue();
    json.set("style", common::Value::int64(style_));
    if (creationDate_) json.set("creationDate", creationDate_->seconds);
    json.set("editedState", common::Value::int64(editedState_));
    json.set("origin", common::Value::int64(origin_));
    return json;
}

std::string Face::className() const {
    const FaceStyleInfo* info = FaceStyles::shared().find(style_);
    return info && !info->className.empty() ? info->className : std::string(kArchiveClassName);
}

bool Face::isSingular() const {
    const FaceStyleInfo* info = FaceStyles::shared().find(style_);
    return info && info->singular;
}

bool Face::applyConfiguration(const FaceConfiguration& configuration) {
    const FaceStyleInfo* info = FaceStyles::shared().find(style_);
    if (!info || !allows(*info, configuration)) return false;
    // The flag speaks of this face's own directory, so it is saved across the assignment. Without
    // that, taking over the setup of a face with resources would mark this one as having them too.
    bool hasResources = configuration_.resourceDirectoryExists();
    configuration_ = configuration;
    configuration_.setResourceDirectoryExists(hasResources);
    return true;
}

// Gathers the values that faces of the same style hold for the unique option, then takes the first
// free one in table order. With unique values 1, 2, 3 and other faces holding 1 and 2, a face
// holding 1 moves to 3. The list should not contain this face itself, since its own value would
// then count as taken.
bool Face::applyUniqueConfigurationWithExistingFaces(const std::vector<Face>& existing) {
    const FaceStyleInfo* info = FaceStyles::shared().find(style_);
    if (!info || !info->uniqueOption || info->uniqueValues.empty()) return false;
    const std::string& mode = *info->uniqueOption;
    std::vector<common::Value> taken;
    for (const Face& other : existing)
        if (other.style_ == style_)
            if (auto value = other.configuration_.option(mode)) taken.push_back(*value);
    auto isTaken = [&](const common::Value& v) { return std::find(taken.begin(), taken.end(), v) != taken.end(); };
    auto own = configuration_.option(mode);
    // A value no other face holds is kept, even if it is not among the style's unique values.
    if (own && !isTaken(*own)) return false;
    for (const common::Value& candidate : info->uniqueValues) {
        if (isTaken(candidate)) continue;
        if (own && *own == candidate) return false;
        configuration_.setOption(mode, candidate);
        return true;
    }
    // Reached when the unique values are all taken; the face then keeps its duplicate value.
    return false;
}

void Face::selectOption(std::string_view editMode, common::Value value) { configuration_.setOption(std::string(editMode), std::move(value)); }

std::vector<std::string> Face::complicationSlots() const {
    std::vector<std::string> slots;
    if (const FaceStyleInfo* info = FaceStyles::shared().find(style_))
        for (const ComplicationSlot& slot : info->slots) slots.push_back(slot.name);
    return slots;
}

void Face::enumerateComplicationSlots(const std::function<void(const std::string&)>& block) const {
    for (const std::string& slot : complicationSlots()) block(slot);
}

std::vector<std::int64_t> Face::allowedComplicationTypes(std::string_view slot) const {
    const FaceStyleInfo* info = FaceStyles::shared().find(style_);
    const ComplicationSlot* known = info ? info->slot(slot) : nullptr;
    return known ? known->allowedTypes : std::vector<std::int64_t>{};
}

// Path and flag change together here, so the JSON and validationString agree with the directory.
void Face::setResourceDirectory(std::optional<std::string> directory) {
    resourceDirectory_ = std::move(directory);
    configuration_.setResourceDirectoryExists(resourceDirectory_.has_value());
}

std::string Face::description() const {
    return "<" + className() + " style=" + std::to_string(style_) + " " + configuration_.validationString() +
           (resourceDirectory_ ? " resources=" + *resourceDirectory_ : "") + ">";
}

bool operator==(const Face& a, const Face& b) {
    return a.style_ == b.style_ && a.device_ == b.device_ && a.configuration_ == b.configuration_ &&
           a.resourceDirectory_ == b.resourceDirectory_ && a.creationDate_ == b.creationDate_ &&
           a.editedState_ == b.editedState_ && a.origin_ == b.origin_;
}

void Face::encode(common::archive::Encoder& encoder) const {
    encoder.encodeValue("json", jsonObjectRepresentation());
    if (resourceDirectory_) encoder.encodeString("resourceDirectory", *resourceDirectory_);
}

// Parses into a separate face and replaces this one only after both entries were read, so a
// failure leaves the object as it was.
common::Result<void> Face::decode(common::archive::Decoder& decoder) {
    TRY_ASSIGN(common::Value json, decoder.decodeValue("json"));
    auto face = fromJSONObject(json, currentDevice(), decodingMigration);
    if (!face) return common::fail(decoder.corrupt(face.error().localizedDescription()));
    TRY_ASSIGN(auto directory, decoder.decodeString("resourceDirectory"));
    *this = std::move(*face);
    // Must follow the assignment, which would overwrite the directory. With no stored path, the
    // flag read from the JSON stands.
    if (directory) setResourceDirectory(*directory);
    return {};
}

// Built once, on first use. FaceConfiguration's class is not in the set because encode writes the
// configuration as a plain value inside "json", not as an archived object.
const common::archive::ClassSet& faceArchiveClasses() {
    static const common::archive::ClassSet classes = [] {
        common::archive::ClassSet set = common::archive::valueClasses();
        set.insert(std::string(Face::kArchiveClassName));
        return set;
    }();
    return classes;
}

const common::archive::ClassSet& configurationArchiveClasses() {
    static const common::archive::ClassSet classes = [] {
        common::archive::ClassSet set = common::archive::valueClasses();
        set.insert(std::string(FaceConfiguration::kArchiveClassName));
        return set;
    }();
    return classes;
}

common::Result<common::Value> archiveFace(const Face& face) {
    return common::archive::withSpelledReferences(TRY(common::archive::archive(face)));
}

common::Result<Face> unarchiveFace(const common::Value& archive, Migration migration) {
    // The earlier setting is put back instead of a fixed No, so a call nested in another
    // unarchiving does not disturb the outer one. This happens before the error check, so the
    // failing return restores it too.
    Migration previous = decodingMigration;
    decodingMigration = migration;
    auto face = common::archive::unarchive<Face>(archive, faceArchiveClasses());
    decodingMigration = previous;
    if (!face) return common::fail(face.error());
    return **face;
}

common::Result<common::Value> archiveConfiguration(const FaceConfiguration& configuration) {
    return common::archive::withSpelledReferences(TRY(common::archive::archive(configuration)));
}

common::Result<FaceConfiguration> unarchiveConfiguration(const common::Value& archive) {
    TRY_ASSIGN(auto configuration, common::archive::unarchive<FaceConfiguration>(archive, configurationArchiveClasses()));
    return *configuration;
}

}  // namespace platform::clockface
