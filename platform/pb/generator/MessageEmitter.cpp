#include "platform/pb/generator/MessageEmitter.h"

#include <algorithm>

namespace platform::pb::generator {
namespace {

std::string hasTest(const FieldModel& field, const std::string& object = "") {
    return object + "fieldPresence_.test(" + std::to_string(field.hasBit) + ")";
}

std::string number(const FieldModel& field) { return std::to_string(field.number); }

// A scalar member as it travels: enumerations as their number.
std::string wireValue(const FieldModel& field, const std::string& expression) {
    return field.kind == FieldKind::Enum ? "static_cast<std::int32_t>(" + expression + ")" : expression;
}

// A scalar as a dictionary value: enumerations by name.
std::string dictionaryValue(const FieldModel& field, const std::string& expression) {
    return field.kind == FieldKind::Enum ? "common::Value(" + field.enumNameFunction + "(" + expression + "))"
                                         : "platform::pb::fieldValue(" + expression + ")";
}

std::string readValue(const FieldModel& field) {
    const std::string read = "platform::pb::read" + field.wireFunction + "(reader)";
    return field.kind == FieldKind::Enum ? "static_cast<" + field.typeName + ">(" + read + ")" : read;
}

std::string readReference(const FieldModel& field) {
    return field.kind == FieldKind::Text ? "platform::pb::readString(reader)" : "platform::pb::readData(reader)";
}

std::string writeScalar(const FieldModel& field, const std::string& expression, const std::string& fieldNumber) {
    return "platform::pb::write" + field.wireFunction + "Field(writer, " + wireValue(field, expression) + ", " +
           fieldNumber + ");";
}

std::string writeReference(const FieldModel& field, const std::string& expression) {
    const char* function = field.kind == FieldKind::Text ? "writeStringField" : "writeDataField";
    return std::string("platform::pb::") + function + "(writer, " + expression + ", " + number(field) + ");";
}

}  // namespace

MessageEmitter::MessageEmitter(std::string className, std::vector<FieldModel> fields, EmitOptions options)
    : className_(std::move(className)), fields_(std::move(fields)), options_(options) {
    for (const auto& field : fields_) hasBitCount_ = std::max(hasBitCount_, field.hasBit + 1);
}

std::string MessageEmitter::readerDeclaration() const {
    return "bool " + className_ + "ReadFrom(" + className_ + "& message, platform::pb::DataReader& reader);\n";
}

std::string MessageEmitter::accessorDeclarations(const FieldModel& field) const {
    const std::string& cap = field.capName;
    const std::string& member = field.member;
    const std::string element = field.elementType();
    std::string out;
    if (field.isRepeated()) {
        const std::string& list = field.listGetter;
        const std::string& capList = field.capListName;
        out += "    using " + cap + "Type = " + (field.kind == FieldKind::Message ? field.typeName : element) + ";\n";
        out += "    const " + field.memberType() + "& " + list + "() const { return " + member + "; }\n";
        if (field.isScalarLike()) {
            out += "    std::size_t " + field.listName + "Count() const { return " + member + ".count(); }\n";
            out += "    void clear" + capList + "() { " + member + ".clear(); }\n";
            out += "    void add" + cap + "(" + element + " value) { " + member + ".add(" + wireValue(field, "value") + "); }\n";
            const std::string at = member + ".at(index)";
            out += "    " + element + " " + field.name + "AtIndex(std::size_t index) const { return " +
                   (field.kind == FieldKind::Enum ? "static_cast<" + element + ">(" + at + ")" : at) + "; }\n";
            out += "    // Replaces the values with a copy of `count` values at `values`.\n";
            out += "    void set" + capList + "(const " + element + "* values, std::size_t count);\n";
        } else {
            out += "    void set" + capList + "(" + field.memberType() + " list);\n";
            out += "    // Empties an existing list; an absent one stays absent.\n";
            out += "    void clear" + capList + "() { if (" + member + ") " + member + "->clear(); }\n";
            out += "    void add" + cap + "(" + element + " element);\n";
            out += "    std::size_t " + field.listName + "Count() const { return " + member + " ? " + member + "->size() : 0; }\n";
            out += "    const " + element + "& " + field.name + "AtIndex(std::size_t index) const { return " + member +
                   ".value().at(index); }\n";
        }
    } else if (field.isScalarLike()) {
        out += "    " + element + " " + field.getter + "() const { return " + member + "; }\n";
        out += "    void set" + cap + "(" + element + " value) {\n        " + member + " = value;\n";
        if (field.hasBit >= 0) out += "        fieldPresence_.set(" + std::to_string(field.hasBit) + ");\n";
        out += "    }\n";
        if (field.hasBit >= 0) {
            out += "    void setHas" + cap + "(bool present) { fieldPresence_.set(" + std::to_string(field.hasBit) + ", present); }\n";
            out += "    bool has" + cap + "() const { return " + hasTest(field) + "; }\n";
        }
    } else {
        out += "    const " + field.memberType() + "& " + field.getter + "() const { return " + member + "; }\n";
        out += "    // An absent value makes the field absent.\n";
        out += "    void set" + cap + "(" + field.memberType() + " value) { " + member + " = std::move(value); }\n";
        if (field.isOptional())
            out += "    bool has" + cap + "() const { return " + member + (field.kind == FieldKind::Message ? " != nullptr" : ".has_value()") + "; }\n";
    }
    if (field.kind == FieldKind::Enum) {
        out += "    // The value's name, or \"(unknown: <number>)\".\n";
        out += "    static std::string " + field.name + "AsString(" + field.typeName + " value) { return " +
               field.enumNameFunction + "(value); }\n";
        out += "    // The value of a name; the first listed value for an unknown name.\n";
        out += "    static " + field.typeName + " StringAs" + cap + "(std::string_view name) { return " +
               field.enumFromNameFunction + "(name); }\n";
    }
    return out;
}

std::string MessageEmitter::classDeclaration() const {
    const std::string& c = className_;
    std::string out;
    out += "class " + c + " : public platform::pb::Message {\npublic:\n";
    out += "    " + c + "() = default;\n";
    out += "    " + c + "(const " + c + "&) = delete;\n";
    out += "    " + c + "& operator=(const " + c + "&) = delete;\n\n";
    out += "    // A fresh instance decoded from `bytes`, or null when decoding fails.\n";
    out += "    static std::shared_ptr<" + c + "> fromData(std::span<const std::uint8_t> bytes) {\n";
    out += "        return platform::pb::decodeMessage<" + c + ">(bytes);\n    }\n\n";
    for (const auto& field : fields_) out += accessorDeclarations(field);
    if (!fields_.empty()) out += "\n";
    out += "    std::string_view className() const override { return \"" + c + "\"; }\n";
    out += "    common::Value dictionaryRepresentation() const override;\n";
    out += "    bool readFrom(platform::pb::DataReader& reader) override { return " + c + "ReadFrom(*this, reader); }\n";
    out += "    void writeTo(platform::pb::DataWriter& writer) const override;\n";
    out += "    void copyTo(platform::pb::Message& destination) const override;\n";
    out += "    void copyTo(" + c + "& destination) const;\n";
    out += "    std::shared_ptr<" + c + "> copy() const;\n";
    out += "    std::shared_ptr<platform::pb::Message> copyMessage() const override { return copy(); }\n";
    out += "    bool isEqual(const platform::pb::Message& other) const override;\n";
    out += "    std::uint32_t hash() const override;\n";
    out += "    void mergeFrom(const platform::pb::Message& source) override;\n";
    out += "    void mergeFrom(const " + c + "& source);\n";
    out += "\nprivate:\n";
    out += "    friend bool " + c + "ReadFrom(" + c + "& message, platform::pb::DataReader& reader);\n\n";
    for (const auto& field : fields_) out += "    " + field.memberType() + " " + field.member + "{};\n";
    if (hasBitCount_ > 0) out += "    std::bitset<" + std::to_string(hasBitCount_) + "> fieldPresence_;\n";
    out += "};\n";
    return out;
}

std::string MessageEmitter::accessorDefinitions(const FieldModel& field) const {
    if (!field.isRepeated()) return {};
    const std::string& c = className_;
    const std::string& member = field.member;
    const std::string element = field.elementType();
    std::string out;
    if (field.isScalarLike()) {
        out += "void " + c + "::set" + field.capListName + "(const " + element + "* values, std::size_t count) {\n";
        if (field.kind == FieldKind::Enum) {
            out += "    std::vector<std::int32_t> numbers(count);\n";
            out += "    for (std::size_t index = 0; index < count; ++index) numbers[index] = static_cast<std::int32_t>(values[index]);\n";
            out += "    " + member + ".set(numbers.data(), count);\n";
        } else {
            out += "    " + member + ".set(values, count);\n";
        }
        out += "}\n\n";
        return out;
    }
    const bool checked = field.kind == FieldKind::Message;
    out += "void " + c + "::set" + field.capListName + "(" + field.memberType() + " list) {\n";
    if (checked)
        out += "    if (list)\n        for (const auto& element : *list) platform::pb::requireElement(element, className(), \"" +
               field.name + "\");\n";
    out += "    " + member + " = std::move(list);\n}\n\n";
    out += "void " + c + "::add" + field.capName + "(" + element + " element) {\n";
    if (checked) out += "    platform::pb::requireElement(element, className(), \"" + field.name + "\");\n";
    out += "    if (!" + member + ") " + member + ".emplace();\n";
    out += "    " + member + "->push_back(std::move(element));\n}\n\n";
    return out;
}

std::string MessageEmitter::readCase(const FieldModel& field) const {
    const std::string target = "message." + field.member;
    std::string out = "        case " + number(field) + ":";
    if (field.isScalarLike() && !field.isRepeated()) {
        out += "\n";
        if (field.hasBit >= 0) out += "            message.fieldPresence_.set(" + std::to_string(field.hasBit) + ");\n";
        out += "            " + target + " = " + readValue(field) + ";\n";
    } else if (field.isScalarLike()) {
        const std::string add = target + ".add(platform::pb::read" + field.wireFunction + "(reader));\n";
        out += "\n            if (tag.wireType == platform::pb::WireType::LengthDelimited) {\n";
        out += "                platform::pb::ReadMark mark;\n";
        out += "                if (!platform::pb::placeMark(reader, mark)) return false;\n";
        out += "                while (reader.position < reader.end && !reader.error) " + add;
        out += "                platform::pb::recallMark(reader, mark);\n";
        out += "            } else {\n                " + add + "            }\n";
    } else if (field.kind == FieldKind::Message) {
        out += " {\n";
        out += "            auto element = std::make_shared<" + field.typeName + ">();\n";
        if (field.isRepeated()) {
            out += "            if (!" + target + ") " + target + ".emplace();\n";
            out += "            " + target + "->push_back(element);\n";
        } else {
            out += "            " + target + " = element;\n";
        }
        out += "            platform::pb::ReadMark mark;\n";
        out += "            if (!platform::pb::placeMark(reader, mark) || !" + field.readerFunction +
               "(*element, reader)) return false;\n";
        out += "            platform::pb::recallMark(reader, mark);\n";
        out += "            break;\n        }\n";
        return out;
    } else if (field.isRepeated()) {
        out += "\n            if (auto value = " + readReference(field) + ") {\n";
        out += "                if (!" + target + ") " + target + ".emplace();\n";
        out += "                " + target + "->push_back(std::move(*value));\n            }\n";
    } else {
        out += "\n            " + target + " = " + readReference(field) + ";\n";
    }
    out += "            break;\n";
    return out;
}

std::string MessageEmitter::readerFunction() const {
    std::string out;
    out += "bool " + className_ + "ReadFrom([[maybe_unused]] " + className_ + "& message, platform::pb::DataReader& reader) {\n";
    out += "    while (reader.position < reader.end && !reader.error) {\n";
    out += "        const platform::pb::Tag tag = platform::pb::readTag(reader);\n";
    out += "        if (reader.error || tag.wireType == platform::pb::WireType::EndGroup) break;\n";
    out += "        switch (tag.fieldNumber) {\n";
    for (const auto& field : fields_) out += readCase(field);
    out += "        default:\n";
    out += "            if (!platform::pb::skipValueWithTag(reader, tag.fieldNumber, tag.wireType)) return false;\n";
    out += "            break;\n";
    out += "        }\n    }\n    return !reader.error;\n}\n\n";
    return out;
}

std::string MessageEmitter::writeTo() const {
    std::string out = "void " + className_ + "::writeTo([[maybe_unused]] platform::pb::DataWriter& writer) const {\n";
    for (const auto& field : fields_) {
        const std::string& member = field.member;
        if (field.isRepeated() && field.isScalarLike()) {
            if (field.packed) {
                out += "    if (!" + member + ".empty()) {\n        platform::pb::WriteMark mark;\n";
                out += "        platform::pb::placeMark(writer, mark, " + number(field) + ");\n";
                out += "        for (auto value : " + member + ") platform::pb::write" + field.wireFunction +
                       "Field(writer, value, platform::pb::kNoTag);\n";
                out += "        platform::pb::recallMark(writer, mark);\n    }\n";
            } else {
                out += "    for (auto value : " + member + ") platform::pb::write" + field.wireFunction + "Field(writer, value, " +
                       number(field) + ");\n";
            }
        } else if (field.isRepeated()) {
            const std::string write = field.kind == FieldKind::Message
                                          ? "platform::pb::writeSubmessage(writer, *element, " + number(field) + ");"
                                          : writeReference(field, "element");
            out += "    if (" + member + ")\n        for (const auto& element : *" + member + ") " + write + "\n";
        } else if (field.isScalarLike()) {
            const std::string write = writeScalar(field, member, number(field));
            out += field.hasBit >= 0 ? "    if (" + hasTest(field) + ") " + write + "\n" : "    " + write + "\n";
        } else if (field.isOptional()) {
            const std::string write = field.kind == FieldKind::Message
                                          ? "platform::pb::writeSubmessage(writer, *" + member + ", " + number(field) + ");"
                                          : writeReference(field, "*" + member);
            out += "    if (" + member + ") " + write + "\n";
        } else {
            if (options_.assertRequired)
                out += "    platform::pb::requirePresent(" + member + ", className(), \"" + field.name + "\");\n";
            out += field.kind == FieldKind::Message
                       ? "    platform::pb::writeRequiredSubmessage(writer, " + member + ".get(), " + number(field) + ");\n"
                       : "    " + writeReference(field, "platform::pb::orEmpty(" + member + ")") + "\n";
        }
    }
    out += "}\n\n";
    return out;
}

std::string MessageEmitter::dictionaryRepresentation() const {
    std::string out = "common::Value " + className_ + "::dictionaryRepresentation() const {\n";
    out += "    common::Dictionary dictionary;\n";
    for (const auto& field : fields_) {
        const std::string& member = field.member;
        const std::string key = "\"" + field.name + "\"";
        if (field.isRepeated() && field.kind == FieldKind::Enum) {
            out += "    if (!" + member + ".empty()) {\n        common::Array names;\n";
            out += "        for (auto value : " + member + ") names.push_back(" +
                   dictionaryValue(field, "static_cast<" + field.typeName + ">(value)") + ");\n";
            out += "        dictionary.emplace(" + key + ", std::move(names));\n    }\n";
        } else if (field.isRepeated() && field.kind == FieldKind::Scalar) {
            out += "    dictionary.emplace(" + key + ", " + member + ".toList());\n";
        } else if (field.isRepeated() && field.kind == FieldKind::Message) {
            out += "    if (" + member + " && !" + member + "->empty()) {\n        common::Array elements;\n";
            out += "        for (const auto& element : *" + member + ") elements.push_back(element->dictionaryRepresentation());\n";
            out += "        dictionary.emplace(" + key + ", std::move(elements));\n    }\n";
        } else if (field.isRepeated()) {
            out += "    if (" + member + ") dictionary.emplace(" + key + ", common::Array(" + member + "->begin(), " + member +
                   "->end()));\n";
        } else if (field.isScalarLike()) {
            const std::string add = "dictionary.emplace(" + key + ", " + dictionaryValue(field, member) + ");";
            out += field.hasBit >= 0 ? "    if (" + hasTest(field) + ") " + add + "\n" : "    " + add + "\n";
        } else if (field.kind == FieldKind::Message) {
            out += "    if (" + member + ") dictionary.emplace(" + key + ", " + member + "->dictionaryRepresentation());\n";
        } else {
            out += "    if (" + member + ") dictionary.emplace(" + key + ", common::Value(*" + member + "));\n";
        }
    }
    out += "    return common::Value(std::move(dictionary));\n}\n\n";
    return out;
}

std::string MessageEmitter::copyOperations() const {
    const std::string& c = className_;
    std::string out;
    out += "void " + c + "::copyTo(platform::pb::Message& destination) const { copyTo(platform::pb::sameClass(*this, destination)); }\n\n";
    out += "void " + c + "::copyTo([[maybe_unused]] " + c + "& destination) const {\n";
    if (!fields_.empty()) out += "    if (&destination == this) return;\n";
    for (const auto& field : fields_) {
        const std::string& member = field.member;
        const std::string assign = "destination." + member + " = " + member + ";";
        if (field.isRepeated()) {
            // A list with elements replaces the destination's; an empty or absent one leaves it.
            const std::string nonEmpty = field.isScalarLike() ? "!" + member + ".empty()" : field.listName + "Count() > 0";
            out += "    if (" + nonEmpty + ") " + assign + "\n";
        } else if (field.hasBit >= 0) {
            out += "    if (" + hasTest(field) + ") {\n        " + assign + "\n        destination.fieldPresence_.set(" +
                   std::to_string(field.hasBit) + ");\n    }\n";
        } else if (field.isOptional()) {
            out += "    if (" + member + ") " + assign + "\n";
        } else {
            out += "    " + assign + "\n";
        }
    }
    out += "}\n\n";

    out += "std::shared_ptr<" + c + "> " + c + "::copy() const {\n";
    out += "    auto result = std::make_shared<" + c + ">();\n";
    for (const auto& field : fields_) {
        const std::string& member = field.member;
        if (field.isRepeated() && field.isReference()) {
            // Rebuilt element by element, so that a list without elements stays absent.
            const std::string element = field.kind == FieldKind::Message ? "element->copy()" : "element";
            out += "    if (" + member + ")\n        for (const auto& element : *" + member + ") result->add" + field.capName + "(" +
                   element + ");\n";
        } else if (field.kind == FieldKind::Message) {
            out += "    if (" + member + ") result->" + member + " = " + member + "->copy();\n";
        } else {
            out += "    result->" + member + " = " + member + ";\n";
        }
    }
    if (hasBitCount_ > 0) out += "    result->fieldPresence_ = fieldPresence_;\n";
    out += "    return result;\n}\n\n";
    return out;
}

std::string MessageEmitter::isEqual() const {
    std::string out = "bool " + className_ + "::isEqual(const platform::pb::Message& other) const {\n";
    out += "    if (typeid(other) != typeid(*this)) return false;\n";
    if (fields_.empty()) return out + "    return true;\n}\n\n";
    out += "    const auto& that = static_cast<const " + className_ + "&>(other);\n";
    std::vector<std::string> terms;
    for (const auto& field : fields_) {
        const std::string& member = field.member;
        if (field.hasBit >= 0) {
            terms.push_back(hasTest(field) + " == " + hasTest(field, "that.") + " && (!" + hasTest(field) + " || " + member +
                            " == that." + member + ")");
        } else if (field.kind == FieldKind::Message) {
            terms.push_back(std::string(field.isRepeated() ? "platform::pb::sameMessageList(" : "platform::pb::sameMessage(") +
                            member + ", that." + member + ")");
        } else {
            terms.push_back(member + " == that." + member);
        }
    }
    out += "    return ";
    for (std::size_t index = 0; index < terms.size(); ++index)
        out += (index ? "\n        && " : "") + terms[index];
    out += ";\n}\n\n";
    return out;
}

std::string MessageEmitter::hash() const {
    std::string out = "std::uint32_t " + className_ + "::hash() const {\n";
    if (fields_.empty()) return out + "    return 0;\n}\n\n";
    std::vector<std::string> terms;
    for (const auto& field : fields_) {
        const std::string& member = field.member;
        if (field.isRepeated())
            terms.push_back(field.isScalarLike() ? member + ".hash()" : "platform::pb::listHash(" + member + ")");
        else if (field.hasBit >= 0)
            terms.push_back("(" + hasTest(field) + " ? platform::pb::fieldHash(" + wireValue(field, member) + ") : 0u)");
        else
            terms.push_back("platform::pb::fieldHash(" + wireValue(field, member) + ")");
    }
    out += "    return ";
    for (std::size_t index = 0; index < terms.size(); ++index)
        out += (index ? "\n        ^ " : "") + terms[index];
    out += ";\n}\n\n";
    return out;
}

std::string MessageEmitter::mergeFrom() const {
    const std::string& c = className_;
    std::string out;
    out += "void " + c + "::mergeFrom(const platform::pb::Message& source) { mergeFrom(platform::pb::sameClass(*this, source)); }\n\n";
    out += "void " + c + "::mergeFrom([[maybe_unused]] const " + c + "& source) {\n";
    for (const auto& field : fields_) {
        const std::string& member = field.member;
        const std::string from = "source." + member;
        if (field.isRepeated() && field.isScalarLike()) {
            out += "    " + member + ".append(" + from + ");\n";
        } else if (field.isRepeated()) {
            out += "    platform::pb::appendList(" + member + ", " + from + ");\n";
        } else if (field.hasBit >= 0) {
            out += "    if (" + hasTest(field, "source.") + ") {\n        " + member + " = " + from + ";\n        fieldPresence_.set(" +
                   std::to_string(field.hasBit) + ");\n    }\n";
        } else if (field.isScalarLike()) {
            out += "    " + member + " = " + from + ";\n";
        } else if (field.kind == FieldKind::Message) {
            out += "    if (" + from + ") {\n        if (" + member + ")\n            " + member + "->mergeFrom(*" + from +
                   ");\n        else\n            " + member + " = " + from + ";\n    }\n";
        } else {
            out += "    if (" + from + ") " + member + " = " + from + ";\n";
        }
    }
    out += "}\n\n";
    return out;
}

std::string MessageEmitter::definitions() const {
    std::string out = "// " + className_ + "\n\n";
    for (const auto& field : fields_) out += accessorDefinitions(field);
    out += readerFunction();
    out += dictionaryRepresentation();
    out += writeTo();
    out += copyOperations();
    out += isEqual();
    out += hash();
    out += mergeFrom();
    return out;
}

}  // namespace platform::pb::generator
