/*
 * Turns device events into host state. The watch observes the multiplexer service, the USB device
 * functions and the lock status, all on the caller's queue. A multiplexer attach or detach updates
 * the store, posts a notification and informs the trust state, while a device function affects the
 * trust state alone. Once the observers are registered, services already present are queried and
 * passed through the same steps.
 */
#include "daemons/brockeld/HostAttachment.h"

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/TrustState.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/DriverRegistry.h"
#include "platform/hostbridge/UsbMultiplexer.h"

namespace brockeld {

namespace {

constexpr std::string_view kHostAttachedKey = "HostAttached";
constexpr std::string_view kDeviceInterfaceClass = "IOUSBDeviceInterface";
constexpr std::string_view kMultiplexerFunction = "TamsorUSBMux";

// A new attach or a detach: no host is trusted until it starts a session or pairs.
void setHostValues(data_ark* store, bool attached) {
    if (!store) return;
    data_ark_set(store, std::nullopt, kHostAttachedKey, common::Value(attached));
    data_ark_set(store, std::nullopt, kTrustedHostAttachedKey, common::Value(false));
}

// The store is updated before the notification goes out, so a listener that reads the values in
// response finds the new ones. The detach handler keeps the same order.
void hostAttached(brockel_platform& platform, data_ark* store) {
    setHostValues(store, true);
    platform.post_notification(kHostAttachedNotification);
    usb_host_connected(true);
}

// A USB device function as first matched: the multiplexer's says whether a host uses it.
void deviceFunctionMatched(const common::Value& service) {
    const common::Dictionary* properties = service.dictionaryAt("Properties");
    if (!properties) return;
    auto function = properties->find("USBDeviceFunction");
    if (function == properties->end() || function->second != common::Value(kMultiplexerFunction)) return;
    // A missing IsActive, or one that is not a boolean true, counts as inactive.
    auto active = properties->find("IsActive");
    if (active != properties->end() && active->second.asBool() == true) usb_host_connected(false);
    else mux_inactive();
}

}  // namespace

host_attachment_watch brockel_observe_host_attachment(platform::device::Device& device, brockel_platform& platform,
                                                      data_ark* store, platform::Queue queue) {
    const auto multiplexer = platform::device::ServiceMatch::byClass(std::string(platform::hostbridge::kMultiplexerServiceClass));
    host_attachment_watch watch;
    watch.services = device.observeServices(multiplexer, queue, [&platform, store](std::string path, std::string event) {
        if (event == platform::device::protocol::kServicePublished) {
            brockel_log_as("mux_notification_handler", "host attached (%s)", path);
            hostAttached(platform, store);
        } else if (event == platform::device::protocol::kServiceTerminated) {
            brockel_log_as("mux_notification_handler", "host detached (%s)", path);
            setHostValues(store, false);
            platform.post_notification(kHostDetachedNotification);
            usb_host_disconnected(store, true);
        }
    });
    const auto functions = platform::device::ServiceMatch::byClass(std::string(kDeviceInterfaceClass));
    watch.functions = device.observeServices(functions, queue, [&device](std::string path, std::string event) {
        if (event != platform::device::protocol::kServicePublished) return;
        // The event carries only the path, so the properties are fetched by a second match; if the
        // service has gone by then, nothing happens.
        if (auto matched = device.matchServices(platform::device::ServiceMatch::byPath(path)); matched && !matched->empty())
            deviceFunctionMatched(matched->front());
    });
    auto observed = device.notifier().observe(std::string(platform::device::protocol::kLockStatusNotification), queue,
                                              [] { lock_state_changed(); });
    // Without the lock observation the watch is still returned, and attach and detach are followed
    // as usual.
    if (observed) watch.lock_state = std::move(*observed);
    else brockel_log_as("notification_worker", "Could not get the ombrin notification center");
    // A host attached before the watch began is attached all the same.
    if (auto present = device.matchServices(multiplexer); present && !present->empty())
        queue.async([&platform, store] { hostAttached(platform, store); });
    if (auto present = device.matchServices(functions))
        queue.async([present = std::move(*present)] {
            for (const common::Value& service : present) deviceFunctionMatched(service);
        });
    return watch;
}

}  // namespace brockeld
