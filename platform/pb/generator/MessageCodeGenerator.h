#pragma once
// The protoc plug-in: one "<stem>.msg.h" / "<stem>.msg.cpp" pair per proto2 schema file.
// Parameter "assert_required" makes writers stop on absent required text, bytes and messages.

#include <google/protobuf/compiler/code_generator.h>

namespace platform::pb::generator {

class MessageCodeGenerator : public google::protobuf::compiler::CodeGenerator {
public:
    bool Generate(const google::protobuf::FileDescriptor* file, const std::string& parameter,
                  google::protobuf::compiler::GeneratorContext* context, std::string* error) const override;
};

}  // namespace platform::pb::generator
