#include "platform/profiles/testing/ProfileServiceDouble.h"

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/testkit/Watched.h"

namespace platform::profiles::testing {

struct ProfileServiceDouble::State {
    platform::Queue queue = platform::Queue::serial("profile service double");
    ipc::Listener listener;
    std::vector<ipc::ProxyConnection> connections;
    testkit::Watched<std::vector<ServiceCall>> calls;
    testkit::Watched<std::map<std::string, common::Error>> failures;
};

namespace {

// The neutral values with `error` put at the selector's error index.
common::Value replyFor(const std::string& selector, const std::optional<common::Error>& error) {
    common::Array values = neutralReplyValues(selector).value_or(common::Array{});
    if (const auto at = replyErrorIndex(selector); at && *at <= values.size())
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(*at), encodeOptionalError(error));
    return common::Value(std::move(values));
}

std::shared_ptr<const ipc::ExportedObject> exportedObject(const std::shared_ptr<ProfileServiceDouble::State>& state) {
    auto object = std::make_shared<ipc::ExportedObject>(xpcProtocolInterface());
    for (const auto& method : xpcProtocolInterface().methods()) {
        const std::string selector = method.selector;
        object->on(selector, [weak = std::weak_ptr(state), selector](const ipc::ProxyCall&, common::Array arguments,
                                                                      common::Completion<common::Value> reply) {
            auto state = weak.lock();
            if (!state) return;
            std::optional<common::Error> error = state->failures.update([&](auto& failures) {
                auto found = failures.find(selector);
                return found == failures.end() ? std::nullopt : std::optional<common::Error>(found->second);
            });
            state->calls.update([&](auto& calls) { calls.push_back({selector, std::move(arguments)}); });
            std::move(reply)(replyFor(selector, error));
        });
    }
    return object;
}

}  // namespace

common::Result<std::unique_ptr<ProfileServiceDouble>> ProfileServiceDouble::start() {
    auto state = std::make_shared<State>();
    TRY_ASSIGN(state->listener, ipc::Listener::bindService(kProfileServicePublicName));
    state->listener.setConnectionHandler(state->queue, [weak = std::weak_ptr(state)](ipc::Connection connection) {
        auto state = weak.lock();
        if (!state) return;
        ipc::ProxyConnection proxy(std::move(connection));
        proxy.setExportedObject(exportedObject(state));
        proxy.activate();
        state->connections.push_back(proxy);
    });
    state->listener.activate();
    return std::unique_ptr<ProfileServiceDouble>(new ProfileServiceDouble(std::move(state)));
}

ProfileServiceDouble::~ProfileServiceDouble() {
    state_->queue.sync([state = state_] {
        state->listener.cancel();
        for (const auto& connection : state->connections) connection.invalidate();
        state->connections.clear();
    });
}

void ProfileServiceDouble::failWith(const std::string& selector, common::Error error) {
    state_->failures.update([&](auto& failures) { failures.insert_or_assign(selector, std::move(error)); });
}

std::vector<ServiceCall> ProfileServiceDouble::calls() const { return state_->calls.snapshot(); }

std::vector<std::string> ProfileServiceDouble::selectors() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) out.push_back(call.selector);
    return out;
}

bool ProfileServiceDouble::waitForCalls(std::size_t count) const {
    return state_->calls.waitUntil([count](const auto& calls) { return calls.size() >= count; });
}

}  // namespace platform::profiles::testing
