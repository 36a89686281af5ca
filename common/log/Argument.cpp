/*
 * Packs a Value, Error or Uuid as an address plus a captureless function that casts it back to its
 * own type and appends its text. That text is built only when the function is called.
 */
#include "common/log/Argument.h"

#include "common/core/Error.h"
#include "common/value/Value.h"

namespace common::log {

namespace {
Argument object(const void* object, Argument::Describe describe) {
    Argument a;
    a.kind = Argument::Kind::Object;
    a.object = {object, describe};
    return a;
}
}  // namespace

Argument objectArgument(const Value& value) {
    return object(&value, [](const void* p, std::string& out) {
        const Value& v = *static_cast<const Value*>(p);
        if (const std::string* s = v.string()) out += *s;
        else out += v.description();
    });
}

Argument objectArgument(const Error& error) {
    return object(&error, [](const void* p, std::string& out) { out += static_cast<const Error*>(p)->description(); });
}

Argument objectArgument(const Uuid& uuid) {
    return object(&uuid, [](const void* p, std::string& out) { out += static_cast<const Uuid*>(p)->string(); });
}

// Both halves are null, so a reader must test `object` before calling `describe`.
Argument nullObjectArgument() { return object(nullptr, nullptr); }

}  // namespace common::log
