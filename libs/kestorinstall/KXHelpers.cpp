#include "libs/kestorinstall/KXHelpers.h"

#include <algorithm>
#include <filesystem>

#include "common/plist/Unicode.h"
#include "platform/procinfo/ProcessPath.h"

namespace kestor {

std::string KXCopyProcessNameForPid(pid_t pid) {
    auto path = platform::procinfo::processPath(pid, 4096);
    if (!path || !common::plist::isValidUtf8(*path)) return "Unknown Process Name";
    return std::filesystem::path(*path).filename().string();
}

std::optional<std::string> KXStringifyObject(const common::Value* object) {
    if (!object) return std::nullopt;
    if (const std::string* text = object->string()) return *text;
    return object->description();
}

bool KXIsKindOfClass(const common::Value& value, KXClass kind) {
    switch (kind) {
    case KXClass::String: return value.isString();
    case KXClass::Number: return value.isNumber() || value.isBool();
    case KXClass::Data: return value.isData();
    case KXClass::Date: return value.isDate();
    case KXClass::Array: return value.isArray();
    case KXClass::Dictionary: return value.isDictionary();
    }
    return false;
}

bool KXArrayContainsOnlyClass(const common::Value& collection, KXClass kind) {
    if (const common::Array* array = collection.array())
        return std::all_of(array->begin(), array->end(), [&](const common::Value& v) { return KXIsKindOfClass(v, kind); });
    if (collection.isDictionary()) return kind == KXClass::String || collection.size() == 0;  // its keys
    return false;
}

bool KXBooleanValue(const common::Value* value, bool defaultValue) {
    return value ? value->asFlag().value_or(defaultValue) : defaultValue;
}

std::optional<common::Array> KXArrayifyThing(const common::Value* object, KXClass kind) {
    if (!object) return std::nullopt;
    if (const common::Array* array = object->array()) {
        if (KXArrayContainsOnlyClass(*object, kind)) return *array;
        return std::nullopt;
    }
    if (KXIsKindOfClass(*object, kind)) return common::Array{*object};
    return std::nullopt;
}

std::optional<common::Array> KXArrayifyThing(const KXValueSet& set, KXClass kind) {
    if (!std::all_of(set.begin(), set.end(), [&](const common::Value& v) { return KXIsKindOfClass(v, kind); }))
        return std::nullopt;
    return common::Array(set.begin(), set.end());
}

}  // namespace kestor
