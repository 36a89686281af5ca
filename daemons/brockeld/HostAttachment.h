#pragma once
// Follows the USB multiplexer's host attach and detach (the host values of the store, the
// notifications, the trust state's attach steps) and the multiplexer's USB device function as
// it first appears, active or not; and sends the credential manager its
// trusted-device notice when the device opens with a host attached.

#include <memory>

#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"

namespace brockeld {

struct brockel_platform;
struct data_ark;

inline constexpr const char* kHostAttachedNotification = "com.tamsor.mobile.brockel.host_attached";
inline constexpr const char* kHostDetachedNotification = "com.tamsor.mobile.brockel.host_detached";

struct host_attachment_watch {
    platform::device::Observation services, functions;
    std::unique_ptr<platform::device::NotifierObservation> lock_state;
};

// Watches until the result is destroyed; `platform` and `store` must outlive it.
host_attachment_watch brockel_observe_host_attachment(platform::device::Device& device, brockel_platform& platform,
                                                      data_ark* store, platform::Queue queue);

}  // namespace brockeld
