#pragma once
// How schema names become C++ names in generated message code.

#include <string>
#include <string_view>

namespace google::protobuf {
class Descriptor;
class EnumDescriptor;
class FileDescriptor;
}  // namespace google::protobuf

namespace platform::pb::generator {

// "moviesUsage" -> "MoviesUsage".
std::string capitalized(std::string_view name);
// The list name of a repeated field: the schema name with "s" appended unless it ends in "s".
std::string listName(std::string_view name);
// A getter named after the field, unless that name is a C++ keyword or a member every message
// has (data, hash, description, ...); then "<name>Field".
std::string getterName(std::string_view name);
// C++ namespace of a file's package: "a.b" -> "a::b" (empty for no package).
std::string namespaceOf(const google::protobuf::FileDescriptor* file);
// Nested declarations are flattened: message Outer { message Inner } -> OuterInner.
std::string className(const google::protobuf::Descriptor* message);
std::string enumName(const google::protobuf::EnumDescriptor* enumeration);
// Fully qualified, for use from any namespace.
std::string qualified(const google::protobuf::FileDescriptor* file, const std::string& name);
// "dir/Name.proto" -> "dir/Name"; generated files are "<stem>.msg.h" and "<stem>.msg.cpp".
std::string outputStem(const google::protobuf::FileDescriptor* file);

}  // namespace platform::pb::generator
