// Media commands relayed to the phone: one type-1 message expecting a reply, a pending result
// handler under its identifier, finished exactly once by the reply, a delivery failure or the
// time-out, whichever comes first.

#include <chrono>

#include "common/plist/PropertyList.h"
#include "daemons/tiklomediaremoted/YMRDLog.h"
#include "daemons/tiklomediaremoted/YMRDaemonServer.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/mediaremote/MediaRemoteConstants.h"
#include "platform/mediaremote/MediaRemoteMessages.msg.h"
#include "platform/telemetry/Telemetry.h"

namespace tiklomediaremoted {

namespace {

using platform::telemetry::tracePoint;

std::string joined(const std::vector<std::int32_t>& statuses) {
    std::string text;
    for (std::size_t i = 0; i < statuses.size(); ++i) text += (i ? "," : "") + std::to_string(statuses[i]);
    return text;
}

}  // namespace

void YMRDaemonServer::originController(YMRDaemonOriginController& controller, std::uint32_t command, const mr::PlayerPath& playerPath,
                                       const common::Dictionary& options, mr::CommandCompletion completion) {
    checker_.assertCurrent();
    auto shared = std::make_shared<mr::CommandCompletion>(std::move(completion));
    handleMediaRemoteCommand(command, controller.originIdentifier(), playerPath, options,
                             [shared](std::int64_t, const std::vector<std::int32_t>& statuses) {
                                 if (*shared) std::move (*shared)(statuses);
                             });
}

void YMRDaemonServer::sendMediaRemoteCommand(std::uint32_t command, const common::Dictionary& options, std::int32_t originIdentifier,
                                             common::OnceCallback<void(common::Dictionary)> reply) {
    auto shared = std::make_shared<common::OnceCallback<void(common::Dictionary)>>(std::move(reply));
    handleMediaRemoteCommand(command, originIdentifier, std::nullopt, options,
                             [shared](std::int64_t errorCode, const std::vector<std::int32_t>& statuses) {
                                 if (!*shared) return;
                                 common::Array codes;
                                 for (auto status : statuses) codes.push_back(common::Value::int32(status));
                                 std::move (*shared)(common::Dictionary{
                                     {std::string(mr::kCommandResultCodesKey), common::Value(std::move(codes))},
                                     {std::string(mr::kCommandResultErrorKey), common::Value(static_cast<long long>(errorCode))}});
                             });
}

void YMRDaemonServer::handleMediaRemoteCommand(std::uint32_t command, std::int32_t originIdentifier,
                                               const std::optional<mr::PlayerPath>& playerPath, const common::Dictionary& options,
                                               CommandResultsHandler handler) {
    tracePoint(mr::kTraceCommandStarted);
    kYMRDLog.log("[YMRD] Received media remote command %d for custom origin %{public}d (options: %{private}@).", command,
                 originIdentifier, common::Value(options));
    std::optional<std::string> bundleID;
    if (playerPath) {
        bundleID = playerPath->client.bundleIdentifier;
    } else if (auto destination = options.find(std::string(mr::kOptionDestinationAppDisplayID));
               destination != options.end() && destination->second.string()) {
        bundleID = *destination->second.string();
    }
    mr::YMRPBSendCommand message;
    message.setCommand(command);
    message.setBundleID(bundleID);
    if (auto encoded = common::plist::writeBinary(common::Value(options))) message.setOptions(*encoded);
    message.setOriginIdentifier(originIdentifier);
    mr::OutgoingRequest request;
    request.payload = message.data();
    request.type = mr::kSendCommand;
    request.priority = 1;
    request.timeout = mr::kMediaRemoteCommandMessageTimeout;
    request.bypass = true;
    request.skipStorage = true;
    request.expectReply = true;
    pendingMediaRemoteCommandResultHandlers_.willSend();
    auto sent = messageCenter_->send(request);
    tracePoint(mr::kTraceCommandSent);
    if (sent && !sent->empty()) {
        kYMRDLog.log("[YMRD] Queueing up an async. command result handler for MediaRemote command %d, and waiting for the Companion to "
                     "reply.",
                     command);
        const std::string identifier = *sent;
        pushPendingMediaRemoteCommandResultHandler(command, std::move(handler), identifier);
        std::weak_ptr<YMRDaemonServer> weak = weak_from_this();
        platform::Queue::global().after(
            std::chrono::duration_cast<platform::Duration>(
                std::chrono::duration<double>(kCommandReplyTimeoutFactor * mr::kMediaRemoteCommandMessageTimeout)),
            [weak, identifier] {
                if (auto self = weak.lock())
                    self->invokeCommandResultHandler(identifier, 0, {mr::kHandlerStatusCommandFailed}, false, true, false);
            });
        return;
    }
    pendingMediaRemoteCommandResultHandlers_.sendEnded();
    const std::string why = sent ? std::string("no message identifier") : sent.error().description();
    kYMRDLog.error("[YMRD] Request to deliver WYN message for MediaRemote command %d failed immediately with error \"%@\".", command, why);
    handler(0, {mr::kHandlerStatusCommandFailed});
}

void YMRDaemonServer::pushPendingMediaRemoteCommandResultHandler(std::uint32_t command, CommandResultsHandler handler,
                                                                 const std::string& identifier) {
    pendingMediaRemoteCommandResultHandlers_.push(
        identifier, {command, std::move(handler)}, [identifier](PendingCommandResult pending, EarlyCommandOutcome early) {
            platform::Queue::global().async([pending = std::move(pending), early = std::move(early), identifier]() mutable {
                invokeCommandResultHandler(std::move(pending), identifier, early.errorCode, early.statuses, early.failedToSend, false);
            });
        });
}

void YMRDaemonServer::invokeCommandResultHandler(const std::string& identifier, std::int64_t errorCode,
                                                 const std::vector<std::int32_t>& statuses, bool failedToSend, bool expired,
                                                 bool complainIfMissing) {
    // A reply or a delivery failure may come before the handler is parked; a time-out never does.
    std::optional<EarlyCommandOutcome> outcome;
    if (!expired) outcome = EarlyCommandOutcome{errorCode, statuses, failedToSend};
    bool kept = false;
    auto pending = pendingMediaRemoteCommandResultHandlers_.pop(identifier, std::move(outcome), &kept);
    if (pending) {
        invokeCommandResultHandler(std::move(*pending), identifier, errorCode, statuses, failedToSend, expired);
        return;
    }
    if (complainIfMissing && !kept)
        kYMRDLog.error("[YMRD] Failed to find a pending command reply handler to invoke for WYN message reply (ID: %{public}@).", identifier);
}

void YMRDaemonServer::invokeCommandResultHandler(PendingCommandResult pending, const std::string& identifier, std::int64_t errorCode,
                                                 const std::vector<std::int32_t>& statuses, bool failedToSend, bool expired) {
    std::string suffix;
    if (failedToSend) {
        suffix = "; failed to send the command WYN message";
        (void)platform::telemetry::addValueForScalarKey(mr::kCommandFailedToSendCounter, 1);
    } else if (expired) {
        suffix = "; failed to receive a command response WYN message in time";
        (void)platform::telemetry::addValueForScalarKey(mr::kCommandRanOutOfTimeCounter, 1);
    }
    kYMRDLog.log("[YMRD] Invoking command reply handler for MediaRemote command %d with error: (%u), handlerReturnStatuses "
                 "[%{public}s]%{public}s (ID: %{public}@).",
                 pending.command, static_cast<unsigned>(errorCode), joined(statuses), suffix, identifier);
    pending.handler(errorCode, statuses);
}

void YMRDaemonServer::handleCommandResult(const platform::companion::Protobuf& message) {
    tracePoint(mr::kTraceCommandReplied);
    const auto& context = message.context();
    if (!context || !context->incomingResponseIdentifier || context->incomingResponseIdentifier->empty()) {
        kYMRDLog.error("[YMRD] Received a MediaRemote command response WYN message without a reply identifier! This should never happen!");
        return;
    }
    auto result = mr::YMRPBSendCommandResult::fromData(message.data());
    std::vector<std::int32_t> statuses;
    std::int64_t errorCode = 0;
    if (result) {
        errorCode = result->errorCode();
        for (std::size_t i = 0; i < result->handlerReturnStatusesCount(); ++i) statuses.push_back(result->handlerReturnStatusesAtIndex(i));
    }
    invokeCommandResultHandler(*context->incomingResponseIdentifier, errorCode, statuses, false, false, true);
}

}  // namespace tiklomediaremoted
