#pragma once
// Operations over property-list dictionaries that the restriction and settings code, the
// installer and the payload handlers share. Values copy deeply, so a copy is already a deep
// mutable copy; the merges say which side wins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Error.h"
#include "common/value/Value.h"

namespace tavrind {

// Writes a binary property list atomically (0644); false, with the file untouched, when the
// dictionary does not serialise ("Could not serialize data for %@: %@") or the write fails.
bool writeToBinaryFile(const common::Dictionary& dictionary, const std::string& devicePath);
// The same in XML form, for stores other subsystems read.
bool writeToXmlFile(const common::Dictionary& dictionary, const std::string& devicePath);
// Reads a dictionary store; empty when missing or unreadable.
common::Dictionary readDictionaryFile(const std::string& devicePath);

// Source wins; nested dictionaries merge.
void deepCopyEntriesFromDictionary(common::Dictionary& receiver, const common::Dictionary& source);
// Receiver wins; only what it lacks is added, nested dictionaries merge.
void deepCopyMissingEntriesFromDictionary(common::Dictionary& receiver, const common::Dictionary& source);
// An absent value leaves the receiver as it was.
void setObjectIfNotNil(common::Dictionary& receiver, const common::Value* value, const std::string& key);
// Absent and empty are equal.
bool equalDictionaries(const common::Dictionary* a, const common::Dictionary* b);

// Typed extraction: on failure an error of `domain` (the code and localisation key with the key
// name as argument, fatal) and none.
struct ExtractionErrors {
    std::string_view domain;
    std::int64_t missingCode = 0;
    std::string_view missingKey;
    std::int64_t invalidCode = 0;
    std::string_view invalidKey;
};
const common::Value* retainRequiredObject(const common::Dictionary& d, std::string_view key, common::Value::Type type,
                                          const ExtractionErrors& errors, std::optional<common::Error>* outError);
const common::Value* retainOptionalObject(const common::Dictionary& d, std::string_view key, common::Value::Type type,
                                          const ExtractionErrors& errors, std::optional<common::Error>* outError);
const std::string* retainRequiredNonZeroLengthString(const common::Dictionary& d, std::string_view key, const ExtractionErrors& errors,
                                                     std::optional<common::Error>* outError);
const std::string* retainOptionalNonZeroLengthString(const common::Dictionary& d, std::string_view key, const ExtractionErrors& errors,
                                                     std::optional<common::Error>* outError);

// The description of a copy in which data values read "Data { length = n, bytes = 0x... }".
std::string shortenedPlistDescription(const common::Value& value);

// The setters of one restriction or setting in its canonical shape. A feature of another kind
// than the defaults give it is a programming error (std::invalid_argument with the reason).
void setBoolRestriction(common::Dictionary& d, std::string_view feature, bool value);
void deleteBoolRestriction(common::Dictionary& d, std::string_view feature);
void setValueRestriction(common::Dictionary& d, std::string_view feature, const common::Value* value);
void setIntersectionRestriction(common::Dictionary& d, std::string_view feature, const common::Array* values);
void setUnionRestriction(common::Dictionary& d, std::string_view feature, const common::Array* values);
void setIntersectionSetting(common::Dictionary& d, std::string_view feature, const common::Array* values);
void setUnionSetting(common::Dictionary& d, std::string_view feature, const common::Array* values);
// For every category in both, keeps the receiver's features that the filter also lists.
void filterRestrictionPayloadKeys(common::Dictionary& receiver, const common::Dictionary& filter);

}  // namespace tavrind
