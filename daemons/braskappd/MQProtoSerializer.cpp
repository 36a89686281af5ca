/*
 * Turns value trees into lists of typed entries and back by recursion. Going out, encodeValue
 * picks the entry's type and stores a nested dictionary or array as the serialized bytes of its
 * own list; coming in, decodeValue reads the type and parses those bytes again. Both directions
 * carry a depth that starts at 0 for the outermost list and stops the recursion past
 * kMQMaxNesting. Number subtypes are written by setNumber and read by
 * numberWithMQProtoMarionelObject, so these two must change together.
 */
#include "daemons/braskappd/MQProtoSerializer.h"

#include "common/archive/ClassNames.h"
#include "common/archive/KeyedArchive.h"
#include "common/archive/ValueConversion.h"
#include "common/plist/PropertyList.h"
#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQUtils.h"

namespace braskappd {

namespace {

using common::Integer;
using common::Value;

std::shared_ptr<MQProtoMarionelPlist> encodeDictionary(const common::Dictionary& dictionary, int depth);
std::shared_ptr<MQProtoMarionelPlist> encodeArray(const common::Array& array, int depth);
common::Dictionary decodeDictionary(const MQProtoMarionelPlist* plist, int depth);
common::Array decodeArray(const MQProtoMarionelPlist* plist, int depth);

// Takes a bool, real or integer value. Whatever is neither of the first two is dereferenced as an
// integer without a check, so the caller has to sort out other types first.
void setNumber(MQProtoMarionelObject& object, const Value& value) {
    object.setType(kMQTypeNumber);
    if (auto flag = value.asBool()) {
        object.setSubtype(6);
        object.setNbool(*flag);
        return;
    }
    if (const common::Real* real = value.real()) {
        if (real->isFloat) {
            object.setSubtype(13);
            object.setNfloat(static_cast<float>(real->value));
        } else {
            object.setSubtype(14);
            object.setNdouble(real->value);
        }
        return;
    }
    const Integer& integer = *value.integer();
    const auto asSigned = static_cast<std::int64_t>(integer.bits);
    // Tested ahead of the widths, because being a long is a separate mark on the integer. Without
    // this branch a 64-bit long would end as 15 instead of 12.
    if (integer.isLong) {
        object.setSubtype(12);
        object.setNint64(asSigned);
    } else if (!integer.isUnsigned && integer.width == Integer::Width::Bits32) {
        object.setSubtype(7);
        object.setNint64(asSigned);
    } else if (integer.isUnsigned && integer.width == Integer::Width::Bits32) {
        object.setSubtype(8);
        object.setNuint64(integer.bits);
    } else if (!integer.isUnsigned && integer.width == Integer::Width::Bits8) {
        object.setSubtype(9);
        object.setNint32(static_cast<std::int32_t>(asSigned));
    } else if (!integer.isUnsigned && integer.width == Integer::Width::Bits16) {
        object.setSubtype(10);
        object.setNint32(static_cast<std::int32_t>(asSigned));
    } else {
        // Takes what is left: 64-bit integers, and unsigned ones of 8 or 16 bits. The bits go out
        // as signed, so the largest unsigned 64-bit number travels as -1.
        object.setSubtype(15);
        object.setNint64(asSigned);
    }
}

// The archive's bytes: a binary property list of the keyed archive. None when it cannot be made.
std::optional<common::Bytes> archiveBytes(const Value& value) {
    // An MQArchivedValue is itself opaque, so it has to be picked out here, before the next test
    // turns opaque values away.
    if (const auto* archived = value.opaqueAs<MQArchivedValue>()) {
        if (!MQProtoSerializer::allowedClasses().contains(archived->object()->archiveClassName()))
            MQ_LOG_ERROR(kMQDefaultLog, "obj is of class %{public}@ which is not an allowed class",
                         std::string(archived->object()->archiveClassName()));
        return mqUtils_archiveObject(archived->object().get());
    }
    if (value.isOpaque() || value.isUid()) {
        MQ_LOG_ERROR(kMQDefaultLog, "obj is of class %{public}@ which is not an allowed class",
                     std::string(value.isUid() ? "UID" : value.opaque()->typeName()));
        return std::nullopt;
    }
    // Dates, nulls and UUIDs come this way. Building the archive and writing it can each fail, and
    // both failures give no bytes.
    auto archive = common::archive::archiveValue(value);
    if (!archive) return std::nullopt;
    auto bytes = common::plist::writeBinary(*archive);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Makes one list entry. key is null for array items, which travel without one. depth is that of
// the list holding the entry, so a nested list is encoded at depth + 1.
std::shared_ptr<MQProtoMarionelObject> encodeValue(const Value& value, const std::string* key, int depth) {
    auto object = std::make_shared<MQProtoMarionelObject>();
    if (key) object->setKey(*key);
    switch (value.type()) {
    case Value::Type::String:
        object->setType(kMQTypeString);
        object->setText(*value.string());
        break;
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: setNumber(*object, value); break;
    case Value::Type::Data:
        object->setType(kMQTypeData);
        object->setObject(*value.data());
        break;
    case Value::Type::Dictionary:
        object->setType(kMQTypeDictionary);
        // The nested list is flattened to bytes in the same field that plain data uses. Just the
        // type tells the receiver whether to parse them or hand them over as they are.
        object->setObject(encodeDictionary(*value.dictionary(), depth + 1)->data());
        break;
    case Value::Type::Array:
        object->setType(kMQTypeArray);
        object->setObject(encodeArray(*value.array(), depth + 1)->data());
        break;
    default:
        object->setType(kMQTypeObject);
        // When no archive can be made the entry is still added, with its type but without a
        // payload. This decoder skips such an entry, so an array comes back one item shorter.
        if (auto bytes = archiveBytes(value)) object->setObject(std::move(*bytes));
        break;
    }
    return object;
}

bool tooDeep(int depth) {
    // A list at depth 64 is still written in full; the first one cut is at depth 65.
    if (depth <= kMQMaxNesting) return false;
    MQ_LOG_ERROR(kMQDefaultLog, "property list nested deeper than %d levels; sending an empty list", kMQMaxNesting);
    return true;
}

std::shared_ptr<MQProtoMarionelPlist> encodeDictionary(const common::Dictionary& dictionary, int depth) {
    auto plist = std::make_shared<MQProtoMarionelPlist>();
    // The cut list is an empty object and not null, because encodeValue calls data() on the result
    // straight away.
    if (tooDeep(depth)) return plist;
    for (const auto& [key, value] : dictionary) plist->addObject(encodeValue(value, &key, depth));
    return plist;
}

std::shared_ptr<MQProtoMarionelPlist> encodeArray(const common::Array& array, int depth) {
    auto plist = std::make_shared<MQProtoMarionelPlist>();
    if (tooDeep(depth)) return plist;
    for (const Value& value : array) plist->addObject(encodeValue(value, nullptr, depth));
    return plist;
}

// Unpacks in two steps: the archive is opened with the allowed classes alone, then the object is
// turned into a plain value. If either gives nothing, there is no value.
std::optional<Value> unarchive(const common::Bytes& bytes) {
    auto object = mqUtils_unarchiveObjectOfClasses(bytes, MQProtoSerializer::allowedClasses());
    if (!object) return std::nullopt;
    auto value = common::archive::valueFromObject(object.get());
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::shared_ptr<MQProtoMarionelPlist> nestedList(const MQProtoMarionelObject& object, int depth) {
    // The depth is checked before the bytes are parsed, so a list past the limit costs no further
    // work. The decoders take the null as an empty list, and the entry itself is kept.
    if (depth > kMQMaxNesting) {
        MQ_LOG_ERROR(kMQDefaultLog, "property list nested deeper than %d levels; taken as an empty list", kMQMaxNesting);
        return nullptr;
    }
    return MQProtoMarionelPlist::fromData(*object.object());
}

// The value of one entry; none when it is skipped.
std::optional<Value> decodeValue(const MQProtoMarionelObject& object, int depth) {
    switch (object.type()) {
    case kMQTypeString:
        if (!object.hasText()) {
            MQ_LOG_ERROR(kMQDefaultLog, "MQProtoSerializerTypeString, text field is empty");
            return std::nullopt;
        }
        return Value(*object.text());
    case kMQTypeNumber: return MQProtoSerializer::numberWithMQProtoMarionelObject(object);
    case kMQTypeData:
    case kMQTypeArray:
    case kMQTypeDictionary:
        if (!object.hasObject()) {
            MQ_LOG_ERROR(kMQDefaultLog, "MQProtoSerializerTypeData, object field is empty");
            return std::nullopt;
        }
        if (object.type() == kMQTypeData) return Value(*object.object());
        // The parsed list is a temporary that lives until the end of the statement, which keeps
        // the raw pointer valid for the whole nested decode.
        if (object.type() == kMQTypeArray) return Value(decodeArray(nestedList(object, depth + 1).get(), depth + 1));
        return Value(decodeDictionary(nestedList(object, depth + 1).get(), depth + 1));
    case kMQTypeObject: {
        if (!object.hasObject()) {
            MQ_LOG_ERROR(kMQDefaultLog, "MQProtoSerializerTypeObject, object field is empty");
            return std::nullopt;
        }
        auto value = unarchive(*object.object());
        if (!value) MQ_LOG_ERROR(kMQDefaultLog, "MQProtoSerializerTypeObject, object does not decode; skipped");
        return value;
    }
    // An unknown type is dropped without a log line, unlike the missing payloads above.
    default: return std::nullopt;
    }
}

common::Dictionary decodeDictionary(const MQProtoMarionelPlist* plist, int depth) {
    common::Dictionary dictionary;
    if (!plist) return dictionary;
    for (std::size_t i = 0; i < plist->objectsCount(); ++i) {
        const MQProtoMarionelObject& object = *plist->objectAtIndex(i);
        auto value = decodeValue(object, depth);
        // A failed entry costs just itself; the loop goes on with the rest of the list.
        if (!value) continue;
        if (!object.hasKey()) {
            MQ_LOG_ERROR(kMQDefaultLog, "value of type %d without a key; skipped", object.type());
            continue;
        }
        // When a key occurs twice the later entry replaces the earlier one.
        dictionary[*object.key()] = std::move(*value);
    }
    return dictionary;
}

common::Array decodeArray(const MQProtoMarionelPlist* plist, int depth) {
    common::Array array;
    if (!plist) return array;
    // Skipped items leave no gap: three entries with a bad one in the middle decode to two items,
    // and the third moves up to index 1.
    for (std::size_t i = 0; i < plist->objectsCount(); ++i)
        if (auto value = decodeValue(*plist->objectAtIndex(i), depth)) array.push_back(std::move(*value));
    return array;
}

}  // namespace

common::Value MQArchivedValue::make(common::archive::ObjectPtr object) {
    // Wrapped as an opaque value, the object is carried along untouched until archiveBytes
    // recognizes it during encoding.
    return Value(std::shared_ptr<const common::Opaque>(std::make_shared<MQArchivedValue>(std::move(object))));
}

std::string MQArchivedValue::describe() const { return "<" + std::string(object_->archiveClassName()) + ">"; }

std::shared_ptr<MQProtoMarionelPlist> MQProtoSerializer::mqPlistWithDictionary(const common::Dictionary& dictionary) {
    return encodeDictionary(dictionary, 0);
}

std::shared_ptr<MQProtoMarionelPlist> MQProtoSerializer::mqPlistWithArray(const common::Array& array) {
    return encodeArray(array, 0);
}

common::Dictionary MQProtoSerializer::dictionaryWithMQPlist(const MQProtoMarionelPlist* plist) {
    return decodeDictionary(plist, 0);
}

common::Array MQProtoSerializer::arrayWithMQPlist(const MQProtoMarionelPlist* plist) { return decodeArray(plist, 0); }

std::shared_ptr<MQProtoMarionelObject> MQProtoSerializer::protoMQObjectWithValue(const common::Value& value,
                                                                                 const std::string* key) {
    // The entry counts as part of an outermost list, so a dictionary or array passed here is
    // encoded at depth 1.
    return encodeValue(value, key, 0);
}

common::Value MQProtoSerializer::numberWithMQProtoMarionelObject(const MQProtoMarionelObject& object) {
    // Each case reads the field that setNumber filled for that subtype. 7, 12 and 15 share the
    // signed 64-bit field and the default branch, so int and long come back as 64-bit integers,
    // and an unknown subtype is read the same way.
    switch (object.subtype()) {
    case 6: return Value(object.nbool());
    case 8: return Value::uint64(object.nuint64());
    // The field is wider than the value. The cast restores the 8-bit kind and keeps the low bits,
    // so 300 would give 44.
    case 9: return Value::int8(static_cast<std::int8_t>(object.nint32()));
    case 10: return Value::int16(static_cast<std::int16_t>(object.nint32()));
    case 13: return Value(object.nfloat());
    case 14: return Value(object.ndouble());
    default: return Value::int64(object.nint64());
    }
}

// The set is the one mqUtils also uses for user activities, so changing it there changes what is
// accepted here.
const common::archive::ClassSet& MQProtoSerializer::allowedClasses() { return mqUtils_userActivityArchiveClasses(); }

}  // namespace braskappd
