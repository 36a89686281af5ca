#pragma once
// An object-proxy interface, declared once and shared by both ends: its methods' selectors,
// the kinds of their arguments (archived objects with the classes they may contain) and
// whether each answers through a reply block or is one-way. The receiving end checks every
// call against it before the exported object sees it.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::ipc {

enum class ArgumentKind { Any, Bool, Integer, Real, String, Data, Date, Uuid, Array, Dictionary, Descriptor, Archived };

// Whether null may stand for the argument ("a UUID or nil").
enum class Presence { Required, Optional };

struct ProxyArgument {
    ProxyArgument(ArgumentKind kind = ArgumentKind::Any, std::vector<std::string> allowedClasses = {},
                  Presence presence = Presence::Required)
        : kind(kind), allowedClasses(std::move(allowedClasses)), presence(presence) {}
    ProxyArgument(ArgumentKind kind, Presence presence) : ProxyArgument(kind, {}, presence) {}
    ArgumentKind kind;
    // For Archived: every class the keyed archive may name.
    std::vector<std::string> allowedClasses;
    Presence presence;
};

enum class CallStyle { WithReply, OneWay };

struct ProxyMethod {
    ProxyMethod(std::string selector, std::vector<ProxyArgument> arguments, CallStyle style = CallStyle::WithReply)
        : selector(std::move(selector)), arguments(std::move(arguments)), style(style) {}
    std::string selector;
    std::vector<ProxyArgument> arguments;
    CallStyle style;
};

class ProxyInterface {
public:
    ProxyInterface(std::string name, std::initializer_list<ProxyMethod> methods);
    // An interface built from a table.
    ProxyInterface(std::string name, std::vector<ProxyMethod> methods);

    const std::string& name() const { return name_; }
    const ProxyMethod* method(std::string_view selector) const;
    const std::vector<ProxyMethod>& methods() const { return methods_; }
    // Refuses an unknown selector, a wrong number of arguments, an argument of another kind or
    // an archive naming a class not allowed for it.
    common::Result<const ProxyMethod*> check(std::string_view selector, const common::Array& arguments) const;

private:
    std::string name_;
    std::vector<ProxyMethod> methods_;
};

}  // namespace platform::ipc
