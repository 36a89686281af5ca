/*
 * Sends one icon request and settles it through a single completion. sendWithTransport marks the
 * request as sent, hands the message to the transport and, if an identifier comes back and nothing
 * has completed the request meanwhile, arms a timer. Responses, aborts and the timer drop the
 * timer first and then go through complete(), which takes the completion out under lock_: the
 * first to come delivers, later ones do nothing. The request must already be owned by a shared_ptr
 * when it is sent, since the timer reaches it through a weak reference.
 */
#include "daemons/iconfetchd/YRGResourceRequest.h"

#include <cstdlib>

#include "daemons/iconfetchd/YRGLog.h"
#include "daemons/iconfetchd/YRGProtocol.h"
#include "libs/messages/iconfetch/IconChannelMessages.msg.h"
#include "platform/connectiontimers/PersistentTimer.h"
#include "platform/dispatch/Queue.h"

namespace iconfetchd {

YRGResourceRequest::YRGResourceRequest(std::string bundleID, std::uint16_t type, std::int32_t variant, Completion completion)
    : type_(type), bundleID_(std::move(bundleID)), variant_(variant), completionBlock_(std::move(completion)) {}

YRGResourceRequest::~YRGResourceRequest() = default;

std::optional<std::string> YRGResourceRequest::sendWithTransport(YRGResourceRequestProtocol& transport, double timeout) {
    // Test and mark are one locked step, so of two concurrent sends only one finds the request
    // fresh. A request aborted before its send has lost its completion and is not fresh either.
    const bool invariantsHold = lock_.with([&] {
        const bool fresh = completionBlock_ && !sent_ && !persistentTimer_;
        sent_ = true;
        return fresh;
    });
    if (!invariantsHold) {
        kYRGLog.fault("%{public}s sent twice or without a completion", description());
        std::abort();
    }
    iconfetch::YRGPBResourceRequest request;
    request.setType(type_);
    request.setIconVariant(variant_);
    request.setBundleID(bundleID_);
    const std::optional<std::string> identifier = transport.sendProtobufRequest(
        request, kResourceMessageType, static_cast<std::int32_t>(kMessagePriority), true, nullptr,
        [](const common::Error& error) { kYRGLog.error("Resource request protobuf send error %{public}@", error); }, timeout);
    if (!identifier) {
        complete(std::nullopt);
        return identifier;
    }
    const std::string serviceIdentifier = "YRGResourceRequest::" + bundleID_ + "::" + *identifier;
    // The request owns the timer and the timer owns this callback; a strong reference here would
    // be a cycle that keeps both alive.
    std::weak_ptr<YRGResourceRequest> weak = weak_from_this();
    auto timer = std::make_unique<platform::connectiontimers::PersistentTimer>(
        2 * timeout, serviceIdentifier, common::Value(serviceIdentifier), [weak](const common::Value& userInfo) {
            if (auto self = weak.lock()) self->timerAbort(userInfo);
        });
    timer->setMinimumEarlyFireProportion(1.0);
    // If the completion is gone, the timer stays unscheduled and is destroyed on return, outside
    // the lock.
    lock_.with([&] {
        wynIdentifier_ = identifier;
        if (!completionBlock_) return;  // a send report completed it already
        persistentTimer_ = std::move(timer);
        persistentTimer_->scheduleInQueue(platform::Queue::main());
    });
    return identifier;
}

void YRGResourceRequest::handleResponse(const iconfetch::YRGPBResourceResponse* response) {
    invalidateTimer();
    complete(response && response->resource() ? response->resource() : std::nullopt);
}

void YRGResourceRequest::timerAbort(const common::Value& userInfo) {
    kYRGLog.log("%@ %@ timeout fired", "PersistentTimer", userInfo);
    abort();
}

void YRGResourceRequest::abort() {
    invalidateTimer();
    complete(std::nullopt);
}

void YRGResourceRequest::invalidateTimer() {
    std::unique_ptr<platform::connectiontimers::PersistentTimer> timer = lock_.with([&] { return std::move(persistentTimer_); });
    if (timer) timer->invalidate();
}

void YRGResourceRequest::complete(const std::optional<common::Bytes>& data) {
    // Called only after the lock is released, so the completion may use this request again. A
    // moved-from std::function has an unspecified value, hence the explicit nullptr that
    // isCompleted() relies on.
    Completion completion = lock_.with([&] {
        Completion taken = std::move(completionBlock_);
        completionBlock_ = nullptr;
        return taken;
    });
    if (completion) completion(data);  // else completed already
}

bool YRGResourceRequest::isCompleted() const {
    return lock_.with([&] { return sent_ && !completionBlock_; });
}

std::string YRGResourceRequest::description() const {
    return bundleID_ + "." + std::to_string(type_) + "." + std::to_string(variant_);
}

}  // namespace iconfetchd
