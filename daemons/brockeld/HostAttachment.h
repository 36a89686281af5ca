#pragma once
// Tells the system when the USB multiplexer reports a host attached or detached.

#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"

namespace brockeld {

struct brockel_platform;

inline constexpr const char* kHostAttachedNotification = "com.tamsor.mobile.brockel.host_attached";
inline constexpr const char* kHostDetachedNotification = "com.tamsor.mobile.brockel.host_detached";

// Observes until the result is destroyed; `platform` must outlive it.
platform::device::Observation brockel_observe_host_attachment(platform::device::Device& device,
                                                              brockel_platform& platform, platform::Queue queue);

}  // namespace brockeld
