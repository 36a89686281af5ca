#pragma once
// The address of an anonymous listener, carried in messages. It holds a descriptor through
// which new connections are handed to the listener, so only processes given an endpoint can
// connect: the endpoint is the right to connect. `Connection::create(endpoint)` uses it.

#include <memory>

#include "common/core/Fd.h"
#include "common/value/Value.h"

namespace platform::ipc {

class Endpoint final : public common::Opaque {
public:
    explicit Endpoint(common::UniqueFd connector) : connector_(std::move(connector)) {}
    static common::Value value(std::shared_ptr<const Endpoint> endpoint);

    common::BorrowedFd connector() const { return connector_.borrow(); }

    std::string_view typeName() const override { return "endpoint"; }
    bool equals(const common::Opaque& other) const override;
    std::size_t hash() const override;
    std::string describe() const override;

private:
    common::UniqueFd connector_;
};

const Endpoint* endpointIn(const common::Value& value);

}  // namespace platform::ipc
