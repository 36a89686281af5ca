/*
 * Translates between plain value trees and the archivable objects that stand for them, by
 * recursion in both directions. Going to objects, the value's type picks the class; going back,
 * the object's dynamic type picks the value. The two are not exact mirrors: some inputs are
 * refused in either direction, and the first refusal ends the whole conversion through TRY.
 */
#include "common/archive/ValueConversion.h"

#include "common/archive/ArchiveError.h"
#include "common/archive/ArchivedArray.h"
#include "common/archive/ArchivedData.h"
#include "common/archive/ArchivedDate.h"
#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedError.h"
#include "common/archive/ArchivedNull.h"
#include "common/archive/ArchivedNumber.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ArchivedUuid.h"

namespace common::archive {

namespace {

Error notEncodable(std::string what) { return archiveError(ArchiveError::NotEncodable, std::move(what)); }

// Holds the running count for one conversion, so that the limit applies to the whole result and
// not to each container separately.
class ValueBuilder {
public:
    Result<Value> build(const Archivable* object) {
        // A value tree cannot share nodes, so an object referenced twice is written out twice. Ten
        // nested arrays that each list the next one twice already expand to 1024 copies of the
        // innermost element, which is why results are counted and not distinct objects.
        if (++produced_ > kMaxExpandedValues)
            return fail(notEncodable("the archive expands into too many values"));
        if (!object) return Value();
        if (auto* number = dynamic_cast<const ArchivedNumber*>(object)) return number->value();
        if (auto* text = dynamic_cast<const ArchivedString*>(object)) return Value(text->text());
        if (auto* data = dynamic_cast<const ArchivedData*>(object)) return Value(data->bytes());
        if (auto* date = dynamic_cast<const ArchivedDate*>(object)) return Value(date->date());
        if (auto* uuid = dynamic_cast<const ArchivedUuid*>(object)) return Value(uuid->uuid());
        // Gives the same result as a null pointer above, so the two cannot be told apart
        // afterwards.
        if (dynamic_cast<const ArchivedNull*>(object)) return Value();
        // One-way: objectFromValue() never creates an ArchivedError, so this value would go back
        // as ordinary containers and scalars.
        if (auto* error = dynamic_cast<const ArchivedError*>(object)) return error->error().toValue();
        if (auto* array = dynamic_cast<const ArchivedArray*>(object)) {
            Array out;
            out.reserve(array->elements().size());
            for (const ObjectPtr& element : array->elements()) out.push_back(TRY(build(element.get())));
            return Value(std::move(out));
        }
        if (auto* dictionary = dynamic_cast<const ArchivedDictionary*>(object)) {
            Dictionary out;
            for (const auto& entry : dictionary->entries()) {
                // The cast also yields null for a null key, so that case ends in the same error.
                auto* key = dynamic_cast<const ArchivedString*>(entry.key.get());
                if (!key) return fail(notEncodable("a dictionary key is not text"));
                // If two keys have equal text, the later entry replaces the earlier one.
                out.insert_or_assign(key->text(), TRY(build(entry.object.get())));
            }
            return Value(std::move(out));
        }
        return fail(notEncodable("class " + std::string(object->archiveClassName()) + " has no plain-value form"));
    }

private:
    std::size_t produced_ = 0;
};

}  // namespace

Result<ObjectPtr> objectFromValue(const Value& value) {
    switch (value.type()) {
    // An object and not a null pointer, which the encoder would write as Uid 0.
    case Value::Type::Null: return std::make_shared<ArchivedNull>();
    case Value::Type::Bool:
    case Value::Type::Integer:
    // The whole value is passed on, so its kind is not lost by converting it to one number type
    // first.
    case Value::Type::Real: return std::make_shared<ArchivedNumber>(value);
    case Value::Type::String: return std::make_shared<ArchivedString>(*value.string());
    case Value::Type::Data: return std::make_shared<ArchivedData>(*value.data());
    case Value::Type::Date: return std::make_shared<ArchivedDate>(*value.asDate());
    case Value::Type::Uuid: return std::make_shared<ArchivedUuid>(*value.asUuid());
    case Value::Type::Array: {
        auto array = std::make_shared<ArchivedArray>();
        for (const Value& element : *value.array()) array->append(TRY(objectFromValue(element)));
        return array;
    }
    case Value::Type::Dictionary: {
        auto dictionary = std::make_shared<ArchivedDictionary>();
        // Keys become text objects of their own. They come from a dictionary and are therefore
        // distinct, so appending adds no duplicates.
        for (const auto& [key, element] : *value.dictionary()) dictionary->append(std::make_shared<ArchivedString>(key), TRY(objectFromValue(element)));
        return dictionary;
    }
    // A UID is a reference into an archive's own table, so as plain data it would be ambiguous.
    // Both types leave the switch and reach the error below.
    case Value::Type::Uid:
    case Value::Type::Opaque: break;
    }
    return fail(notEncodable("a " + std::string(typeName(value.type())) + " value has no archived form"));
}

// A fresh builder for each call starts the count at zero.
Result<Value> valueFromObject(const Archivable* object) { return ValueBuilder().build(object); }

}  // namespace common::archive
