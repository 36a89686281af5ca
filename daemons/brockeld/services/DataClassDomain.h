#pragma once
// Start-up once the listeners exist: the service map, and the domain that tells a syncing host
// which data classes the device handles.

namespace brockeld {

struct brockel_platform;
struct data_ark;
struct service_ark;

inline constexpr const char* kSyncDataClassDomain = "com.tamsor.mobile.sync_data_class";

// The service map (none when it cannot be made); the data-class domain only on a device that
// names its class.
service_ark* _prepare_data_class_domain(data_ark* store, brockel_platform& platform);

}  // namespace brockeld
