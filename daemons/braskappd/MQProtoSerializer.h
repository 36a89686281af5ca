#pragma once
// Property-list dictionaries and arrays as typed-value lists and back. Numbers keep their
// storage kind (bool, int, unsigned int, char, short, long, float, double, other); strings,
// data, dictionaries and arrays have kinds of their own; anything else travels as a secure
// keyed archive of the ten value classes.
//
// Outside input: a list nested deeper than kMQMaxNesting decodes as an empty one (logged); a
// value without payload, a dictionary value without key and an archive that does not decode
// are skipped with an error log.

#include <memory>

#include "common/archive/Archivable.h"
#include "common/value/Value.h"
#include "daemons/braskappd/messages/Marionel.msg.h"

namespace braskappd {

inline constexpr int kMQMaxNesting = 64;

enum MQProtoSerializerType : std::int32_t {
    kMQTypeString = 2,
    kMQTypeObject = 3,
    kMQTypeData = 4,
    kMQTypeNumber = 5,
    kMQTypeDictionary = 16,
    kMQTypeArray = 17,
};

// A value of a class other than the plain value types, to travel archived (an error object,
// for one). Compares by identity.
class MQArchivedValue final : public common::Opaque {
public:
    explicit MQArchivedValue(common::archive::ObjectPtr object) : object_(std::move(object)) {}
    static common::Value make(common::archive::ObjectPtr object);
    const common::archive::ObjectPtr& object() const { return object_; }

    std::string_view typeName() const override { return "MQArchivedValue"; }
    bool equals(const Opaque& other) const override { return this == &other; }
    std::size_t hash() const override { return std::hash<const void*>{}(object_.get()); }
    std::string describe() const override;

private:
    common::archive::ObjectPtr object_;
};

class MQProtoSerializer {
public:
    static std::shared_ptr<MQProtoMarionelPlist> mqPlistWithDictionary(const common::Dictionary& dictionary);
    static std::shared_ptr<MQProtoMarionelPlist> mqPlistWithArray(const common::Array& array);
    static common::Dictionary dictionaryWithMQPlist(const MQProtoMarionelPlist* plist);
    static common::Array arrayWithMQPlist(const MQProtoMarionelPlist* plist);

    static std::shared_ptr<MQProtoMarionelObject> protoMQObjectWithValue(const common::Value& value,
                                                                         const std::string* key);
    static common::Value numberWithMQProtoMarionelObject(const MQProtoMarionelObject& object);

    // The ten classes archived values may hold.
    static const common::archive::ClassSet& allowedClasses();
};

}  // namespace braskappd
