/*
 * Holds the handles of the latest subscription and fires the stream with them to launch the
 * daemon. Provider actions are posted to the queue, where an added subscription stores its token,
 * replaces the handles and, the first time, launches at once. After setReadableHandler() has armed
 * the handles, a readable one disarms itself and relaunches, either directly or after a delay.
 * Each path ends in launchOwner(), which the agent calls as well.
 */
#include "WexmoorFileHandleMaintainer.h"

#include "WexmoorLog.h"

namespace wexmoor {

namespace {

void maintainerCallback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void* context) {
    static_cast<WexmoorFileHandleMaintainer*>(context)->providerAction(action, token, descriptor);
}

}  // namespace

WexmoorFileHandleMaintainer::WexmoorFileHandleMaintainer(platform::Queue queue)
    : FileHandleMaintainer(queue), checker_(queue), weakFactory_(this, queue) {}

void WexmoorFileHandleMaintainer::startEventAgentModeWithEventName(const char* name) {
    if (event_provider* provider = xpc_event_provider_create(name, maintainerCallback, this)) provider_ = provider;
}

void WexmoorFileHandleMaintainer::providerAction(std::int32_t action, std::uint64_t token, const common::Value* descriptor) {
    // The descriptor is copied because the work runs after the callback may have returned. A null
    // one becomes an empty Value.
    weakFactory_.get().post([action, token, descriptor = descriptor ? *descriptor : common::Value()](
                                WexmoorFileHandleMaintainer& self) { self.handleProviderAction(action, token, descriptor); });
}

void WexmoorFileHandleMaintainer::handleProviderAction(std::int32_t action, std::uint64_t token,
                                                       const common::Value& descriptor) {
    checker_.assertCurrent();
    pjlog_uea_obj()->debug("File Handle Maintainer got a %ld action with token %llu", static_cast<long>(action),
                           static_cast<unsigned long long>(token));
    // Other actions, a removal among them, leave the token and the handles as they are, so a
    // launch stays possible.
    if (action != XPC_EVENT_PROVIDER_ACTION_ADD) return;
    eventToken_ = token;
    // Token and handles must both be in place before launchOwner(), which fires with them.
    resetFileHandlesFromEvent(descriptor);
    if (!didInitialLaunch_) {
        didInitialLaunch_ = true;
        launchOwner();
    }
}

void WexmoorFileHandleMaintainer::setReadableHandler(common::RepeatingCallback<void()> handler) {
    checker_.assertCurrent();
    iterateFileHandles([&](MaintainedFileHandle& handle) {
        // Handles that did not ask for a launch are passed over, both when arming and when
        // disarming.
        if (!handle.launchOwnerWhenReadable()) return;
        if (!handler) {
            handle.clearReadabilityHandler();
            return;
        }
        // The handle stays where it is until the next descriptor replaces it, which also cancels
        // this handler.
        handle.setReadabilityHandler(queue(), [this, &handle, handler] { handleReadable(handle, handler); });
    });
}

void WexmoorFileHandleMaintainer::handleReadable(MaintainedFileHandle& handle,
                                                 const common::RepeatingCallback<void()>& handler) {
    checker_.assertCurrent();
    pjlog_uea_obj()->notice("File Handle Maintainer got a readable event on a file handle: %@", handle.description());
    const bool delayed = handle.isNetworkAgentRegistration();
    // Comes before the launch because nothing here reads the handle: it stays readable and would
    // trigger again.
    handle.clearReadabilityHandler();  // destroys this handler's closure after it returns
    if (!delayed) {
        relaunchFromReadable(handler);
        return;
    }
    // A registration turns readable while the agent's peer reconnects; give it time to settle.
    queue().after(kAgentRegistrationDelay, [weak = weakFactory_.get(), handler] {
        // The closure that held `handler` is gone after the delay, so this one carries its own
        // copy and a weak reference.
        if (auto* self = weak.get()) self->relaunchFromReadable(handler);
    });
}

void WexmoorFileHandleMaintainer::relaunchFromReadable(const common::RepeatingCallback<void()>& handler) {
    didInitialLaunch_ = true;
    launchOwner();
    if (handler) handler();
}

void WexmoorFileHandleMaintainer::launchOwner() {
    checker_.assertCurrent();
    // Without a provider from the host there is no stream to fire, so a launch does nothing.
    if (!provider_) return;
    common::Value event = createEvent();
    xpc_event_provider_token_fire(provider_, eventToken_, &event);
}

}  // namespace wexmoor
