#pragma once
// The disk-usage domains "com.tamsor.disk_usage" and "com.tamsor.disk_usage.factory": the
// flash statistics buffer, the capacity figures of the device property "DiskUsage", and (in
// the factory domain) the sizes of a few data folders.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/value/Value.h"
#include "daemons/brockeld/DataArk.h"

namespace brockeld {

struct brockel_platform;

inline constexpr std::string_view kDiskUsageDomain = "com.tamsor.disk_usage";
inline constexpr std::string_view kFactoryDiskUsageDomain = "com.tamsor.disk_usage.factory";

bool is_disk_usage_domain(std::string_view domain);
// One key's value, or with no key a dictionary of every key that has one.
std::optional<common::Value> copy_disk_usage(brockel_platform& platform, std::string_view domain, Name key);
// Total allocated size of the files below a device path; links are not followed.
std::uint64_t copy_directory_usage(std::string_view device_path);

}  // namespace brockeld
