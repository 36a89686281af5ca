/*
 * Turns schema descriptors and field names into the C++ identifiers and output paths that
 * generated code uses. The functions keep no state and build on each other: enumName takes its
 * prefix from className, and qualified puts the result of namespaceOf in front of a name.
 * qualified doesn't flatten nested types itself, so its name argument must already have come
 * through className or enumName.
 */
#include "platform/pb/generator/Naming.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace platform::pb::generator {
namespace {

// Compared exactly and case-sensitively. A new member common to all messages has to be listed here
// too, or a field with that name would clash with it.
constexpr std::array kReservedNames = {
    // Members of every generated message.
    "data", "className", "readFrom", "writeTo", "dictionaryRepresentation", "description", "hash",
    "isEqual", "copyMessage", "copyTo", "copy", "mergeFrom", "fromData",
    // C++ keywords a schema might use as a field name.
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "concept", "const", "consteval", "constexpr", "constinit", "continue", "decltype", "default",
    "delete", "do", "double", "else", "enum", "explicit", "export", "extern", "false", "float",
    "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new",
    "noexcept", "not", "nullptr", "operator", "or", "private", "protected", "public", "register",
    "requires", "return", "short", "signed", "sizeof", "static", "struct", "switch", "template",
    "this", "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
    "virtual", "void", "volatile", "while", "xor"};

}  // namespace

std::string capitalized(std::string_view name) {
    std::string result(name);
    // The inner cast keeps toupper defined for bytes above 0x7F, which are negative where char is
    // signed.
    if (!result.empty()) result[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(result[0])));
    return result;
}

std::string listName(std::string_view name) {
    std::string result(name);
    // "photo" becomes "photos", while "address" stays as it is.
    if (result.empty() || result.back() != 's') result += 's';
    return result;
}

std::string getterName(std::string_view name) {
    const bool reserved = std::find(kReservedNames.begin(), kReservedNames.end(), name) != kReservedNames.end();
    return reserved ? std::string(name) + "Field" : std::string(name);
}

std::string namespaceOf(const google::protobuf::FileDescriptor* file) {
    std::string result;
    for (char c : file->package()) {
        if (c == '.')
            result += "::";
        else
            result += c;
    }
    return result;
}

std::string className(const google::protobuf::Descriptor* message) {
    const auto* outer = message->containing_type();
    // Recursion adds the outermost name first, so Inner within Middle within Outer gives
    // OuterMiddleInner. The containing type is null at file level, which ends it.
    return outer ? className(outer) + message->name() : message->name();
}

std::string enumName(const google::protobuf::EnumDescriptor* enumeration) {
    const auto* outer = enumeration->containing_type();
    return outer ? className(outer) + enumeration->name() : enumeration->name();
}

std::string qualified(const google::protobuf::FileDescriptor* file, const std::string& name) {
    const std::string space = namespaceOf(file);
    // The leading "::" starts lookup at the global namespace, so a nested namespace of the same
    // name can't capture it. Package "a.b" and "Outer" give "::a::b::Outer"; without a package the
    // result is "::Outer".
    return space.empty() ? "::" + name : "::" + space + "::" + name;
}

std::string outputStem(const google::protobuf::FileDescriptor* file) {
    std::string stem = file->name();
    constexpr std::string_view kSuffix = ".proto";
    // A name without the suffix passes through whole, and so does a bare ".proto", which would
    // otherwise leave an empty stem.
    if (stem.size() > kSuffix.size() && stem.ends_with(kSuffix)) stem.resize(stem.size() - kSuffix.size());
    return stem;
}

}  // namespace platform::pb::generator
