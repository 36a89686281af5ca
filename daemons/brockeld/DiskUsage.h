#pragma once
// The disk-usage domains "com.tamsor.disk_usage" and "com.tamsor.disk_usage.factory": the
// flash statistics buffer, the capacity figures of the device property "DiskUsage", the
// installed apps' usage (reading CalculateDiskUsage starts its calculation in the background,
// which stores MobileApplicationUsage in both domains), and in the factory domain the photo
// library's size and the sizes of a few data folders.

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
std::optional<common::Value> copy_disk_usage(brockel_platform& platform, data_ark* store, std::string_view domain, Name key);
// Total allocated size of the files below a device path; links are not followed.
std::uint64_t copy_directory_usage(std::string_view device_path);

// Sums the installed apps' usage and stores it as MobileApplicationUsage, on a background queue
// inside a transaction. The apps' static part is summed once and kept until the next reset.
void calculate_application_usage(data_ark* store);
// Until every calculation started has stored its figure: the store must outlive them.
void wait_for_application_usage();
// On the app registry's notices: the next calculation sums the static part anew.
void reset_application_usage_cache();
// The photo library's size for PhotoUsage and CameraUsage; none for other keys.
std::optional<std::uint64_t> copy_photo_library_usage(std::string_view key);

}  // namespace brockeld
