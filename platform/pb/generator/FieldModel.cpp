#include "platform/pb/generator/FieldModel.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>

#include "platform/pb/generator/Naming.h"

namespace platform::pb::generator {
namespace {

using google::protobuf::FieldDescriptor;

struct ScalarType {
    FieldDescriptor::Type type;
    const char* valueType;
    const char* wireFunction;
    const char* arrayType;
};

constexpr ScalarType kScalarTypes[] = {
    {FieldDescriptor::TYPE_UINT64, "std::uint64_t", "Uint64", "platform::pb::RepeatedUInt64"},
    {FieldDescriptor::TYPE_INT64, "std::int64_t", "Int64", "platform::pb::RepeatedInt64"},
    {FieldDescriptor::TYPE_UINT32, "std::uint32_t", "Uint32", "platform::pb::RepeatedUInt32"},
    {FieldDescriptor::TYPE_INT32, "std::int32_t", "Int32", "platform::pb::RepeatedInt32"},
    {FieldDescriptor::TYPE_ENUM, "std::int32_t", "Int32", "platform::pb::RepeatedInt32"},
    {FieldDescriptor::TYPE_BOOL, "bool", "Bool", "platform::pb::RepeatedBool"},
    {FieldDescriptor::TYPE_FLOAT, "float", "Float", "platform::pb::RepeatedFloat"},
    {FieldDescriptor::TYPE_DOUBLE, "double", "Double", "platform::pb::RepeatedDouble"},
    {FieldDescriptor::TYPE_SFIXED64, "std::int64_t", "Sfixed64", "platform::pb::RepeatedInt64"},
};

std::optional<FieldModel> modelOf(const FieldDescriptor* field, std::string* error) {
    const std::string where = field->containing_type()->full_name() + "." + field->name();
    if (field->real_containing_oneof()) {
        *error = where + ": oneof fields are not supported";
        return std::nullopt;
    }
    if (field->is_map()) {
        *error = where + ": map fields are not supported";
        return std::nullopt;
    }
    if (field->has_default_value()) {
        *error = where + ": messages declare no defaults (every new field is 0, false or absent)";
        return std::nullopt;
    }

    FieldModel model;
    model.descriptor = field;
    model.number = static_cast<std::uint32_t>(field->number());
    model.label = field->is_required() ? FieldLabel::Required
                  : field->is_repeated() ? FieldLabel::Repeated
                                         : FieldLabel::Optional;
    model.packed = field->is_packed();
    model.name = field->name();
    model.capName = capitalized(model.name);
    model.listName = generator::listName(model.name);
    model.capListName = capitalized(model.listName);
    model.getter = getterName(model.name);
    model.listGetter = getterName(model.listName);
    model.member = model.name + "_";

    switch (field->type()) {
    case FieldDescriptor::TYPE_STRING:
        model.kind = FieldKind::Text;
        return model;
    case FieldDescriptor::TYPE_BYTES:
        model.kind = FieldKind::Bytes;
        return model;
    case FieldDescriptor::TYPE_MESSAGE: {
        model.kind = FieldKind::Message;
        const auto* type = field->message_type();
        model.typeName = qualified(type->file(), className(type));
        model.readerFunction = model.typeName + "ReadFrom";
        return model;
    }
    default:
        break;
    }
    const auto* scalar = std::find_if(std::begin(kScalarTypes), std::end(kScalarTypes),
                                      [&](const ScalarType& s) { return s.type == field->type(); });
    if (scalar == std::end(kScalarTypes)) {
        *error = where + ": field type " + field->type_name() + " is not supported";
        return std::nullopt;
    }
    model.valueType = scalar->valueType;
    model.wireFunction = scalar->wireFunction;
    model.arrayType = scalar->arrayType;
    model.kind = FieldKind::Scalar;
    if (field->type() == FieldDescriptor::TYPE_ENUM) {
        model.kind = FieldKind::Enum;
        const auto* type = field->enum_type();
        model.typeName = qualified(type->file(), enumName(type));
        model.enumNameFunction = model.typeName + "Name";
        model.enumFromNameFunction = qualified(type->file(), enumName(type) + "FromName");
    }
    return model;
}

}  // namespace

std::string FieldModel::elementType() const {
    switch (kind) {
    case FieldKind::Text: return "std::string";
    case FieldKind::Bytes: return "common::Bytes";
    case FieldKind::Message: return "std::shared_ptr<" + typeName + ">";
    case FieldKind::Enum: return typeName;
    case FieldKind::Scalar: break;
    }
    return valueType;
}

std::string FieldModel::memberType() const {
    if (isRepeated()) return isScalarLike() ? arrayType : "std::optional<std::vector<" + elementType() + ">>";
    if (kind == FieldKind::Text || kind == FieldKind::Bytes) return "std::optional<" + elementType() + ">";
    return elementType();
}

std::optional<std::vector<FieldModel>> fieldsOf(const google::protobuf::Descriptor* message, std::string* error) {
    if (message->extension_range_count() > 0 || message->extension_count() > 0) {
        *error = message->full_name() + ": extensions are not supported";
        return std::nullopt;
    }
    std::vector<FieldModel> fields;
    for (int index = 0; index < message->field_count(); ++index) {
        const auto* field = message->field(index);
        if (field->type() == FieldDescriptor::TYPE_GROUP) {
            *error = message->full_name() + "." + field->name() + ": groups are not supported";
            return std::nullopt;
        }
        auto model = modelOf(field, error);
        if (!model) return std::nullopt;
        fields.push_back(std::move(*model));
    }
    std::sort(fields.begin(), fields.end(), [](const FieldModel& a, const FieldModel& b) { return a.number < b.number; });
    int nextBit = 0;
    for (auto& field : fields)
        if (field.isOptional() && field.isScalarLike()) field.hasBit = nextBit++;
    return fields;
}

}  // namespace platform::pb::generator
