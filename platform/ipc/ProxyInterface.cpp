/*
 * Holds a table of methods and decides whether an incoming call matches it. check finds the method
 * by selector, compares the argument count, then passes the arguments one by one to fits, which
 * tests the kind and, for archives, the class names. The first mismatch ends the check with an
 * error; success yields a pointer to the matching table entry.
 */
#include "platform/ipc/ProxyInterface.h"

#include <algorithm>

#include "platform/ipc/FileDescriptor.h"

namespace platform::ipc {

using common::PlatformError;
using common::Value;

ProxyInterface::ProxyInterface(std::string name, std::initializer_list<ProxyMethod> methods)
    : name_(std::move(name)), methods_(methods) {}

ProxyInterface::ProxyInterface(std::string name, std::vector<ProxyMethod> methods)
    : name_(std::move(name)), methods_(std::move(methods)) {}

// The pointer refers into methods_, so it is valid only while this interface exists and is not
// assigned to.
const ProxyMethod* ProxyInterface::method(std::string_view selector) const {
    auto it = std::find_if(methods_.begin(), methods_.end(), [&](const ProxyMethod& m) { return m.selector == selector; });
    return it == methods_.end() ? nullptr : &*it;
}

namespace {

// A keyed archive names its classes in "$objects" entries that hold "$classname".
bool archiveUsesOnly(const Value& archive, const std::vector<std::string>& allowed) {
    const common::Array* objects = archive.arrayAt("$objects");
    // An archive without "$objects" cannot be judged and is refused; an empty list names no class
    // and passes.
    if (!objects) return false;
    for (const Value& object : *objects) {
        const std::string* name = object.stringAt("$classname");
        if (name && std::find(allowed.begin(), allowed.end(), *name) == allowed.end()) return false;
    }
    return true;
}

bool fits(const ProxyArgument& argument, const Value& v) {
    // Tested before the kind, so null passes for an optional argument of whatever kind, including
    // Archived.
    if (v.isNull() && argument.presence == Presence::Optional) return true;
    switch (argument.kind) {
    case ArgumentKind::Any: return true;
    case ArgumentKind::Bool: return v.isBool();
    case ArgumentKind::Integer: return v.isInteger();
    case ArgumentKind::Real: return v.isNumber();
    case ArgumentKind::String: return v.isString();
    case ArgumentKind::Data: return v.isData();
    case ArgumentKind::Date: return v.isDate();
    case ArgumentKind::Uuid: return v.isUuid();
    case ArgumentKind::Array: return v.isArray();
    case ArgumentKind::Dictionary: return v.isDictionary();
    case ArgumentKind::Descriptor: return fileDescriptorIn(v) != nullptr;
    case ArgumentKind::Archived: return v.isDictionary() && archiveUsesOnly(v, argument.allowedClasses);
    }
    return false;
}

}  // namespace

common::Result<const ProxyMethod*> ProxyInterface::check(std::string_view selector, const common::Array& arguments) const {
    const ProxyMethod* m = method(selector);
    if (!m) return common::fail(PlatformError::Unsupported, name_ + " has no method " + std::string(selector));
    // The counts must be equal before the loop, which uses one index for both arrays.
    if (arguments.size() != m->arguments.size())
        return common::fail(PlatformError::Malformed, "wrong number of arguments to " + m->selector);
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (!fits(m->arguments[i], arguments[i]))
            return common::fail(PlatformError::Malformed, "argument " + std::to_string(i) + " of " + m->selector +
                                                               " is not what the interface declares");
    return m;
}

}  // namespace platform::ipc
