#include "daemons/tavrind/writers/TGDictionaryUtilities.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/Restrictions.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;

void fail(const ExtractionErrors& errors, bool missing, std::string_view key, std::optional<common::Error>* outError) {
    if (!outError) return;
    *outError = profiles::errorWithDomain(errors.domain, missing ? errors.missingCode : errors.invalidCode,
                                          missing ? errors.missingKey : errors.invalidKey, {Value(std::string(key))});
}

const Value* lookup(const Dictionary& d, std::string_view key) {
    auto it = d.find(std::string(key));
    return it == d.end() || it->second.isNull() ? nullptr : &it->second;
}

// The category of `d` named by `category`, made when absent.
Dictionary& category(Dictionary& d, profiles::Category c) {
    Value& slot = d[std::string(profiles::categoryKey(c))];
    if (!slot.dictionary()) slot = Value(Dictionary{});
    return *slot.dictionary();
}

void removeFeature(Dictionary& d, profiles::Category c, std::string_view feature) {
    auto it = d.find(std::string(profiles::categoryKey(c)));
    if (it != d.end() && it->second.dictionary()) it->second.dictionary()->erase(std::string(feature));
}

const Value* defaultEntry(const Dictionary& defaults, profiles::Category c, std::string_view feature) {
    const Value* cat = lookup(defaults, profiles::categoryKey(c));
    return cat ? cat->find(feature) : nullptr;
}

void require(bool holds, std::string_view feature, const char* kind) {
    if (!holds) throw std::invalid_argument(std::string(feature) + " is not " + kind + ".");
}

void setValues(Dictionary& d, profiles::Category c, std::string_view feature, const Array* values, const Dictionary& defaults, const char* kind,
               std::string_view valuesKey) {
    if (!values) return removeFeature(d, c, feature);
    require(defaultEntry(defaults, c, feature) != nullptr, feature, kind);
    category(d, c)[std::string(feature)] = Value(Dictionary{{std::string(valuesKey), Value(*values)}});
}

std::string hex(const common::Bytes& bytes, std::size_t from, std::size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = from; i < from + count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

Value shortened(const Value& value) {
    if (const common::Bytes* data = value.data()) {
        std::string bytes = data->empty() ? "<empty>"
                            : data->size() <= 16 ? "0x" + hex(*data, 0, data->size())
                                                 : "0x" + hex(*data, 0, 8) + " ... 0x" + hex(*data, data->size() - 8, 8);
        return Value("Data { length = " + std::to_string(data->size()) + ", bytes = " + bytes + " }");
    }
    if (const Array* array = value.array()) {
        Array out;
        for (const Value& v : *array) out.push_back(shortened(v));
        return Value(std::move(out));
    }
    if (const Dictionary* dictionary = value.dictionary()) {
        Dictionary out;
        for (const auto& [k, v] : *dictionary) out[k] = shortened(v);
        return Value(std::move(out));
    }
    return value;
}

}  // namespace

namespace {

bool writeDictionaryFile(const Dictionary& dictionary, const std::string& devicePath, common::plist::Format format) {
    auto bytes = common::plist::write(Value(dictionary), format);
    if (!bytes) {
        profiles::kGeneralLog.error("Could not serialize data for %{public}@: %@", devicePath, bytes.error());
        return false;
    }
    const auto host = common::fs::hostPath(devicePath);
    std::error_code ec;
    std::filesystem::create_directories(host.parent_path(), ec);
    if (auto written = common::fs::writeFileAtomically(host, *bytes, 0644); !written) {
        profiles::kGeneralLog.error("Could not write %{public}@: %@", devicePath, written.error());
        return false;
    }
    return true;
}

}  // namespace

bool writeToBinaryFile(const Dictionary& dictionary, const std::string& devicePath) {
    return writeDictionaryFile(dictionary, devicePath, common::plist::Format::Binary);
}

bool writeToXmlFile(const Dictionary& dictionary, const std::string& devicePath) {
    return writeDictionaryFile(dictionary, devicePath, common::plist::Format::Xml);
}

Dictionary readDictionaryFile(const std::string& devicePath) {
    auto value = common::plist::readFile(common::fs::hostPath(devicePath));
    return value && value->dictionary() ? *value->dictionary() : Dictionary{};
}

void deepCopyEntriesFromDictionary(Dictionary& receiver, const Dictionary& source) {
    for (const auto& [key, value] : source) {
        auto it = receiver.find(key);
        if (it != receiver.end() && it->second.dictionary() && value.dictionary()) deepCopyEntriesFromDictionary(*it->second.dictionary(), *value.dictionary());
        else receiver[key] = value;
    }
}

void deepCopyMissingEntriesFromDictionary(Dictionary& receiver, const Dictionary& source) {
    for (const auto& [key, value] : source) {
        auto it = receiver.find(key);
        if (it == receiver.end()) receiver.emplace(key, value);
        else if (it->second.dictionary() && value.dictionary()) deepCopyMissingEntriesFromDictionary(*it->second.dictionary(), *value.dictionary());
    }
}

void setObjectIfNotNil(Dictionary& receiver, const Value* value, const std::string& key) {
    if (value && !value->isNull()) receiver[key] = *value;
}

bool equalDictionaries(const Dictionary* a, const Dictionary* b) {
    const bool aEmpty = !a || a->empty(), bEmpty = !b || b->empty();
    if (aEmpty || bEmpty) return aEmpty && bEmpty;
    return *a == *b;
}

const Value* retainRequiredObject(const Dictionary& d, std::string_view key, Value::Type type, const ExtractionErrors& errors,
                                  std::optional<common::Error>* outError) {
    const Value* value = lookup(d, key);
    if (!value) return fail(errors, true, key, outError), nullptr;
    if (value->type() != type) return fail(errors, false, key, outError), nullptr;
    return value;
}

const Value* retainOptionalObject(const Dictionary& d, std::string_view key, Value::Type type, const ExtractionErrors& errors,
                                  std::optional<common::Error>* outError) {
    const Value* value = lookup(d, key);
    if (!value) return nullptr;
    if (value->type() != type) return fail(errors, false, key, outError), nullptr;
    return value;
}

const std::string* retainRequiredNonZeroLengthString(const Dictionary& d, std::string_view key, const ExtractionErrors& errors,
                                                     std::optional<common::Error>* outError) {
    const Value* value = lookup(d, key);
    if (value && !value->string()) return fail(errors, false, key, outError), nullptr;
    if (!value || value->string()->empty()) return fail(errors, true, key, outError), nullptr;
    return value->string();
}

const std::string* retainOptionalNonZeroLengthString(const Dictionary& d, std::string_view key, const ExtractionErrors& errors,
                                                     std::optional<common::Error>* outError) {
    const Value* value = lookup(d, key);
    if (!value) return nullptr;
    if (!value->string()) return fail(errors, false, key, outError), nullptr;
    return value->string()->empty() ? nullptr : value->string();
}

std::string shortenedPlistDescription(const Value& value) { return shortened(value).description(); }

void setBoolRestriction(Dictionary& d, std::string_view feature, bool value) {
    const Value* entry = defaultEntry(profiles::defaultRestrictions(), profiles::Category::Bool, feature);
    auto preference = entry ? entry->boolAt(profiles::kRestrictedBoolPreferenceKey) : std::nullopt;
    require(preference.has_value(), feature, "a bool restriction");
    category(d, profiles::Category::Bool)[std::string(feature)] =
        Value(Dictionary{{std::string(profiles::kRestrictedBoolPreferenceKey), *preference}, {std::string(profiles::kRestrictedBoolValueKey), value}});
}

void deleteBoolRestriction(Dictionary& d, std::string_view feature) { removeFeature(d, profiles::Category::Bool, feature); }

void setValueRestriction(Dictionary& d, std::string_view feature, const Value* value) {
    if (!value || value->isNull()) return removeFeature(d, profiles::Category::Value, feature);
    const Value* entry = defaultEntry(profiles::defaultRestrictions(), profiles::Category::Value, feature);
    auto smaller = entry ? entry->boolAt(profiles::kRestrictedValuePreferSmallerValuesKey) : std::nullopt;
    require(smaller.has_value(), feature, "a value restriction");
    category(d, profiles::Category::Value)[std::string(feature)] = Value(
        Dictionary{{std::string(profiles::kRestrictedValuePreferSmallerValuesKey), *smaller}, {std::string(profiles::kRestrictedValueValueKey), *value}});
}

void setIntersectionRestriction(Dictionary& d, std::string_view feature, const Array* values) {
    setValues(d, profiles::Category::Intersection, feature, values, profiles::defaultRestrictions(), "an intersection restriction",
              profiles::kIntersectionValuesKey);
}
void setUnionRestriction(Dictionary& d, std::string_view feature, const Array* values) {
    setValues(d, profiles::Category::Union, feature, values, profiles::defaultRestrictions(), "an union restriction", profiles::kUnionValuesKey);
}
void setIntersectionSetting(Dictionary& d, std::string_view feature, const Array* values) {
    setValues(d, profiles::Category::Intersection, feature, values, profiles::defaultSettings(), "an intersection setting",
              profiles::kIntersectionValuesKey);
}
void setUnionSetting(Dictionary& d, std::string_view feature, const Array* values) {
    setValues(d, profiles::Category::Union, feature, values, profiles::defaultSettings(), "an union setting", profiles::kUnionValuesKey);
}

void filterRestrictionPayloadKeys(Dictionary& receiver, const Dictionary& filter) {
    for (auto& [key, features] : receiver) {
        auto allowed = filter.find(key);
        if (allowed == filter.end() || !allowed->second.array() || !features.array()) continue;
        Array kept;
        for (const Value& feature : *features.array())
            if (std::find(allowed->second.array()->begin(), allowed->second.array()->end(), feature) != allowed->second.array()->end() &&
                std::find(kept.begin(), kept.end(), feature) == kept.end())
                kept.push_back(feature);
        features = Value(std::move(kept));
    }
}

}  // namespace tavrind
