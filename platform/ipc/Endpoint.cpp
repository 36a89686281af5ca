#include "platform/ipc/Endpoint.h"

#include "platform/ipc/FileDescriptor.h"

namespace platform::ipc {

common::Value Endpoint::value(std::shared_ptr<const Endpoint> endpoint) {
    return common::Value(std::shared_ptr<const common::Opaque>(std::move(endpoint)));
}

bool Endpoint::equals(const common::Opaque& other) const {
    auto* o = dynamic_cast<const Endpoint*>(&other);
    return o && inodeOf(connector()) == inodeOf(o->connector());
}

std::size_t Endpoint::hash() const { return static_cast<std::size_t>(inodeOf(connector())); }

std::string Endpoint::describe() const { return "<endpoint>"; }

const Endpoint* endpointIn(const common::Value& value) { return value.opaqueAs<Endpoint>(); }

}  // namespace platform::ipc
