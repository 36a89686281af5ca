#pragma once
// Service start's part of brockeld's start-up: the service map and the device answers it needs.

namespace platform::device {
class Device;
}

namespace brockeld {

struct brockel_platform;
struct data_ark;

// Before the listeners serve anyone.
void services_start(platform::device::Device& device, brockel_platform& platform, data_ark* store);

}  // namespace brockeld
