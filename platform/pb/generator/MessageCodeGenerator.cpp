#include "platform/pb/generator/MessageCodeGenerator.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <memory>
#include <set>
#include <vector>

#include "platform/pb/generator/MessageEmitter.h"
#include "platform/pb/generator/Naming.h"

namespace platform::pb::generator {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FileDescriptor;

struct Schema {
    std::vector<const Descriptor*> messages;  // nested ones after their parent
    std::vector<const EnumDescriptor*> enums;
};

void collect(const Descriptor* message, Schema& schema) {
    schema.messages.push_back(message);
    for (int index = 0; index < message->enum_type_count(); ++index) schema.enums.push_back(message->enum_type(index));
    for (int index = 0; index < message->nested_type_count(); ++index) collect(message->nested_type(index), schema);
}

Schema schemaOf(const FileDescriptor* file) {
    Schema schema;
    for (int index = 0; index < file->enum_type_count(); ++index) schema.enums.push_back(file->enum_type(index));
    for (int index = 0; index < file->message_type_count(); ++index) collect(file->message_type(index), schema);
    return schema;
}

std::string enumDeclaration(const EnumDescriptor* enumeration) {
    const std::string name = enumName(enumeration);
    std::string out = "enum class " + name + " : std::int32_t {\n";
    for (int index = 0; index < enumeration->value_count(); ++index) {
        const auto* value = enumeration->value(index);
        out += "    " + value->name() + " = " + std::to_string(value->number()) + ",\n";
    }
    out += "};\n";
    out += "// The value's name, or \"(unknown: <number>)\".\n";
    out += "std::string " + name + "Name(" + name + " value);\n";
    out += "// The value of a name; the first listed value for an unknown name.\n";
    out += name + " " + name + "FromName(std::string_view name);\n\n";
    return out;
}

std::string enumDefinitions(const EnumDescriptor* enumeration) {
    const std::string name = enumName(enumeration);
    std::string out = "std::string " + name + "Name(" + name + " value) {\n";
    out += "    switch (static_cast<std::int32_t>(value)) {\n";
    std::set<int> seen;  // aliases answer the first name of their number
    for (int index = 0; index < enumeration->value_count(); ++index) {
        const auto* value = enumeration->value(index);
        if (!seen.insert(value->number()).second) continue;
        out += "    case " + std::to_string(value->number()) + ": return \"" + value->name() + "\";\n";
    }
    out += "    default: return \"(unknown: \" + std::to_string(static_cast<std::int32_t>(value)) + \")\";\n    }\n}\n\n";
    out += name + " " + name + "FromName(std::string_view name) {\n";
    for (int index = 0; index < enumeration->value_count(); ++index) {
        const auto* value = enumeration->value(index);
        out += "    if (name == \"" + value->name() + "\") return " + name + "::" + value->name() + ";\n";
    }
    out += "    return " + name + "::" + enumeration->value(0)->name() + ";\n}\n\n";
    return out;
}

bool writeFile(google::protobuf::compiler::GeneratorContext* context, const std::string& name, const std::string& text) {
    std::unique_ptr<google::protobuf::io::ZeroCopyOutputStream> stream(context->Open(name));
    void* buffer = nullptr;
    int size = 0;
    std::size_t written = 0;
    while (written < text.size()) {
        if (!stream->Next(&buffer, &size)) return false;
        const std::size_t chunk = std::min(text.size() - written, static_cast<std::size_t>(size));
        std::copy_n(text.data() + written, chunk, static_cast<char*>(buffer));
        written += chunk;
        if (chunk < static_cast<std::size_t>(size)) stream->BackUp(size - static_cast<int>(chunk));
    }
    return true;
}

std::string openNamespace(const std::string& space) { return space.empty() ? "" : "namespace " + space + " {\n\n"; }
std::string closeNamespace(const std::string& space) { return space.empty() ? "" : "}  // namespace " + space + "\n"; }

}  // namespace

bool MessageCodeGenerator::Generate(const FileDescriptor* file, const std::string& parameter,
                                    google::protobuf::compiler::GeneratorContext* context, std::string* error) const {
    if (file->syntax() != FileDescriptor::SYNTAX_PROTO2) {
        *error = file->name() + ": only proto2 schemas are supported";
        return false;
    }
    EmitOptions options;
    if (parameter == "assert_required") {
        options.assertRequired = true;
    } else if (!parameter.empty()) {
        *error = "unknown parameter \"" + parameter + "\"";
        return false;
    }
    if (file->extension_count() > 0) {
        *error = file->name() + ": extensions are not supported";
        return false;
    }

    const Schema schema = schemaOf(file);
    std::vector<MessageEmitter> emitters;
    bool hasRepeatedScalars = false;
    for (const auto* message : schema.messages) {
        auto fields = fieldsOf(message, error);
        if (!fields) return false;
        for (const auto& field : *fields) hasRepeatedScalars |= field.isRepeated() && field.isScalarLike();
        emitters.emplace_back(className(message), std::move(*fields), options);
    }

    const std::string stem = outputStem(file);
    const std::string space = namespaceOf(file);
    const std::string banner = "// Generated by protoc-gen-wristmsg from " + file->name() + "; do not edit.\n";

    std::string header = banner + "#pragma once\n\n";
    for (const char* include : {"<bitset>", "<cstdint>", "<memory>", "<optional>", "<span>", "<string>", "<string_view>", "<vector>"})
        header += std::string("#include ") + include + "\n";
    header += "\n#include \"common/value/Value.h\"\n#include \"platform/pb/Message.h\"\n";
    if (hasRepeatedScalars) header += "#include \"platform/pb/RepeatedValues.h\"\n";
    for (int index = 0; index < file->dependency_count(); ++index)
        header += "#include \"" + outputStem(file->dependency(index)) + ".msg.h\"\n";
    header += "\n" + openNamespace(space);
    for (const auto* message : schema.messages) header += "class " + className(message) + ";\n";
    header += "\n";
    for (const auto* enumeration : schema.enums) header += enumDeclaration(enumeration);
    for (const auto& emitter : emitters) header += emitter.readerDeclaration();
    for (const auto& emitter : emitters) header += "\n" + emitter.classDeclaration();
    header += "\n" + closeNamespace(space);

    std::string source = banner + "#include \"" + stem + ".msg.h\"\n\n#include <typeinfo>\n\n";
    source += "#include \"platform/pb/DataReader.h\"\n#include \"platform/pb/DataWriter.h\"\n";
    source += "#include \"platform/pb/MessageSupport.h\"\n\n" + openNamespace(space);
    for (const auto* enumeration : schema.enums) source += enumDefinitions(enumeration);
    for (const auto& emitter : emitters) source += emitter.definitions();
    source += closeNamespace(space);

    if (!writeFile(context, stem + ".msg.h", header) || !writeFile(context, stem + ".msg.cpp", source)) {
        *error = "cannot write the generated files of " + file->name();
        return false;
    }
    return true;
}

}  // namespace platform::pb::generator
