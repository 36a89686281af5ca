#include "platform/shell/SceneAction.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "platform/ipc/Connection.h"
#include "platform/shell/AppScenes.h"
#include "platform/shell/ShellProtocol.h"
#include "platform/shell/ShellRequest.h"

namespace platform::shell {

SceneAction::SceneAction(common::Dictionary settings, double timeoutSeconds, Queue queue, Handler handler)
    : settings_(std::move(settings)),
      timeoutSeconds_(timeoutSeconds),
      queue_(std::move(queue)),
      handler_(std::move(handler)),
      token_(common::Uuid::random().string()) {}

void SceneAction::complete(common::Result<common::Value> response) {
    if (completed_.exchange(true)) return;
    // Only this call gets here: the handler (and what it holds) goes with it.
    queue_.async([handler = std::move(handler_), response = std::move(response)] {
        if (handler) handler(response);
    });
}

void SceneAction::awaitResponse() {
    // The shell holds the reply until the app answers or ends; the wait is a read source.
    auto connection = ipc::Connection::toService(std::string(protocol::kServiceName), ipc::ServiceTrust::Privileged);
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    auto self = shared_from_this();
    connection.sendWithReply(
        common::Value(common::Dictionary{{std::string(protocol::kRequestKey), std::string(protocol::kAwaitActionResponse)},
                                         {"Action", token_}}),
        Queue::global(), [self, connection](common::Result<ipc::Message> reply) {
            connection.cancel();
            if (!reply) return self->complete(common::Unexpected(reply.error()));
            if (const common::Value* error = reply->body().find(protocol::kErrorKey))
                return self->complete(common::fail(
                    common::Error::fromValue(*error).value_or(common::Error(common::PlatformError::Invalid, "refused"))));
            const common::Value* response = reply->body().find("Response");
            self->complete(response ? *response : common::Value());
        });
    const auto timeout = std::chrono::nanoseconds(static_cast<std::int64_t>(timeoutSeconds_ * 1e9));
    queue_.after(timeout, [self, connection] {
        // Complete before cancelling: the cancel ends the pending reply with its own error, which
        // must not win over the time-out.
        self->complete(common::fail(common::PlatformError::Timeout, "the app did not answer the action in time"));
        connection.cancel();
    });
}

std::vector<ReceivedAction> receivedActions() {
    std::vector<ReceivedAction> out;
    const char* encoded = std::getenv(kOpenActionsVariable);
    auto bytes = encoded ? common::plist::base64Decode(encoded) : std::nullopt;
    auto actions = bytes ? common::plist::readBinary(*bytes) : common::Result<common::Value>(common::Value());
    if (!actions || !actions->array()) return out;
    std::vector<std::string> tokens;
    if (const char* list = std::getenv(kOpenActionTokensVariable)) {
        std::istringstream words(list);
        for (std::string token; std::getline(words, token, ',');) tokens.push_back(token);
    }
    for (std::size_t i = 0; i < actions->array()->size(); ++i) {
        const common::Dictionary* settings = (*actions->array())[i].dictionary();
        out.push_back({settings ? *settings : common::Dictionary{}, i < tokens.size() ? tokens[i] : std::string()});
    }
    return out;
}

struct ActionListener::Link {
    ipc::Connection connection;
};

ActionListener::ActionListener(std::unique_ptr<Link> link) : link_(std::move(link)) {}
ActionListener::ActionListener(ActionListener&&) noexcept = default;
ActionListener& ActionListener::operator=(ActionListener&& other) noexcept {
    if (this != &other) {
        if (link_) link_->connection.cancel();
        link_ = std::move(other.link_);
    }
    return *this;
}
ActionListener::~ActionListener() {
    if (link_) link_->connection.cancel();
}

common::Result<ActionListener> ActionListener::start(Queue queue, Handler handler) {
    auto connection = ipc::Connection::toService(std::string(protocol::kServiceName), ipc::ServiceTrust::Privileged);
    connection.setTargetQueue(std::move(queue));
    connection.setEventHandler([handler = std::move(handler)](common::Result<ipc::Message> message) {
        if (!message) return;
        const common::Value& body = message->body();
        const std::string* event = body.stringAt(protocol::kEventKey);
        if (!event || *event != protocol::kActionEvent) return;
        const common::Dictionary* settings = body.dictionaryAt("Settings");
        const std::string* token = body.stringAt("Token");
        handler(ReceivedAction{settings ? *settings : common::Dictionary{}, token ? *token : std::string()});
    });
    connection.activate();
    auto reply = connection.sendWithReplySync(
        common::Value(common::Dictionary{{std::string(protocol::kRequestKey), std::string(protocol::kListenForActions)}}));
    if (!reply) {
        connection.cancel();
        return common::Unexpected(reply.error());
    }
    if (const common::Value* error = reply->body().find(protocol::kErrorKey)) {
        connection.cancel();
        return common::fail(common::Error::fromValue(*error).value_or(common::Error(common::PlatformError::Invalid, "refused")));
    }
    return ActionListener(std::make_unique<Link>(Link{std::move(connection)}));
}

common::Result<void> respondToAction(const std::string& token, const common::Value& response) {
    TRY(detail::askShell(protocol::kRespondToAction, {{"Action", token}, {"Response", response}}));
    return {};
}

}  // namespace platform::shell
