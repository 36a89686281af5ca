#pragma once
// Start-up of pairing: the environment wired to the real services (keychain, alerts, the
// device's passcode check and firmware), the pairing key made or imported, and the pairing
// dates swept.

namespace platform::device {
class Device;
}

namespace brockeld {

struct brockel_platform;
struct data_ark;

// `device`, `platform` and `store` must outlive the process's connections.
void pairing_start(platform::device::Device& device, brockel_platform& platform, data_ark* store);

}  // namespace brockeld
