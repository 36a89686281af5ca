#include "platform/shell/daemon/ActionResponses.h"

#include "common/log/Log.h"
#include "platform/launch/Launch.h"
#include "platform/shell/AppScenes.h"
#include "platform/shell/ShellProtocol.h"

namespace platform::shell {

namespace {

namespace p = protocol;
const common::Log kActionLog{"com.tamsor.platform.shell", "actions"};

void sendReply(ipc::Reply reply, const common::Result<common::Value>& result) {
    reply.body() = result ? *result : common::Value(common::Dictionary{{std::string(p::kErrorKey), result.error().toValue()}});
    std::move(reply).send();
}

common::Value answer(const common::Value& response) { return common::Value(common::Dictionary{{"Response", response}}); }

common::Result<common::Value> endedUnanswered() {
    return common::fail(common::PlatformError::Interrupted, "the app ended without answering the action");
}

}  // namespace

bool ActionResponses::handles(const std::string& request) const {
    return request == p::kRespondToAction || request == p::kAwaitActionResponse;
}

void ActionResponses::handle(const std::string& request, const ipc::Message& message) {
    if (request == p::kAwaitActionResponse) return await(message);
    auto result = respond(message);
    if (auto reply = message.createReply()) sendReply(std::move(*reply), result);
}

void ActionResponses::opened(const std::string& label, const std::vector<std::string>& tokens) {
    for (const auto& token : tokens)
        if (!token.empty()) pending_[token] = Pending{label, std::nullopt, std::nullopt, false};
}

void ActionResponses::ended(const std::string& label) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        Pending& entry = it->second;
        if (entry.label != label || entry.response) {
            ++it;
            continue;
        }
        if (entry.waiter) {
            sendReply(std::move(*entry.waiter), endedUnanswered());
            it = pending_.erase(it);
            continue;
        }
        entry.ended = true;
        ++it;
    }
}

common::Result<common::Value> ActionResponses::respond(const ipc::Message& message) {
    const std::string* token = message.body().stringAt("Action");
    auto found = token ? pending_.find(*token) : pending_.end();
    if (found == pending_.end() || found->second.response || found->second.ended)
        return common::fail(common::PlatformError::NotFound, "no action waits for this answer");
    // The app is who the launcher says runs the job it was opened as.
    const pid_t pid = message.peer().pid();
    auto job = launch::managedJobOf(pid);
    if (!job || !*job || **job != found->second.label) {
        kActionLog.notice("refused an answer to an action of %{public}s from pid %d", found->second.label, pid);
        return common::fail(common::PlatformError::NotEntitled, "the action was not sent to this process");
    }
    const common::Value* response = message.body().find("Response");
    const common::Value value = response ? *response : common::Value();
    kActionLog.log("pid %d answered an action", pid);
    if (found->second.waiter) {
        sendReply(std::move(*found->second.waiter), answer(value));
        pending_.erase(found);
    } else {
        found->second.response = value;
    }
    return common::Value(common::Dictionary{});
}

void ActionResponses::await(const ipc::Message& message) {
    auto reply = message.createReply();
    if (!reply) return;
    const ipc::Peer& peer = message.peer();
    if (peer.uid() != 0 && !peer.hasEntitlement(kSceneServicesEntitlement))
        return sendReply(std::move(*reply), common::fail(common::PlatformError::NotEntitled,
                                                         "waiting for an action needs " + std::string(kSceneServicesEntitlement)));
    const std::string* token = message.body().stringAt("Action");
    auto found = token ? pending_.find(*token) : pending_.end();
    if (found == pending_.end())
        return sendReply(std::move(*reply), common::fail(common::PlatformError::NotFound, "no such action"));
    Pending& entry = found->second;
    if (entry.response) {
        sendReply(std::move(*reply), answer(*entry.response));
        pending_.erase(found);
    } else if (entry.ended) {
        sendReply(std::move(*reply), endedUnanswered());
        pending_.erase(found);
    } else {
        entry.waiter = std::move(*reply);  // a second wait replaces the first, which is told so
    }
}

}  // namespace platform::shell
