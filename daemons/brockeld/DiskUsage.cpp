#include "daemons/brockeld/DiskUsage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/NandExporter.h"

namespace brockeld {

namespace {

constexpr std::size_t kMaxPathLength = 1024;

constexpr std::array<std::string_view, 8> kCapacityKeys = {
    "TotalSystemCapacity", "TotalSystemAvailable", "TotalDataCapacity", "TotalDataAvailable",
    "TotalDiskCapacity",   "AmountDataReserved",   "AmountDataAvailable", "AmountRestoreAvailable"};

struct FolderKey {
    std::string_view key, path;
};
constexpr std::array<FolderKey, 5> kFactoryFolders = {{
    {"CalendarUsage", "/var/mobile/Library/Calendar"},
    {"VoicemailUsage", "/var/mobile/Library/Voicemail"},
    {"NotesUsage", "/var/mobile/Library/Notes"},
    {"MediaCacheUsage", "/tmp/MediaCache"},
    {"WebAppCacheUsage", "/var/mobile/Library/Caches/com.tamsor.WebAppCache"},
}};

std::uint64_t directoryUsage(const std::string& host_path) {
    std::uint64_t total = 0;
    DIR* directory = ::opendir(host_path.c_str());
    if (!directory) return 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string child = host_path + "/" + std::string(name);
        if (child.size() >= kMaxPathLength) continue;
        struct stat status {};
        if (::lstat(child.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) total += directoryUsage(child);
        else total += static_cast<std::uint64_t>(status.st_blocks) * 512;
    }
    ::closedir(directory);
    return total;
}

// Walks the keys in order: with a wanted key the first match answers, otherwise every value
// found is collected.
class UsageWalk {
public:
    explicit UsageWalk(Name wanted) : wanted_(wanted) {}
    bool done() const { return wanted_ && answer_; }
    // True when the wanted key was found.
    bool set_stat_if_wanted(std::string_view key, const std::function<std::optional<common::Value>()>& getter) {
        if (done() || (wanted_ && *wanted_ != key)) return false;
        auto value = getter();
        if (!value) brockel_log_as("copy_disk_usage", "Could not get value for %s", std::string(key));
        if (wanted_) {
            answer_ = std::move(value);
            return true;
        }
        if (value) all_.insert_or_assign(std::string(key), std::move(*value));
        return false;
    }
    std::optional<common::Value> result() && {
        if (wanted_) return std::move(answer_);
        return common::Value(std::move(all_));
    }

private:
    Name wanted_;
    std::optional<common::Value> answer_;
    common::Dictionary all_;
};

}  // namespace

bool is_disk_usage_domain(std::string_view domain) {
    return domain == kDiskUsageDomain || domain == kFactoryDiskUsageDomain;
}

std::uint64_t copy_directory_usage(std::string_view device_path) {
    return directoryUsage(common::fs::hostPath(device_path).string());
}

std::optional<common::Value> copy_disk_usage(brockel_platform& platform, std::string_view domain, Name key) {
    UsageWalk walk(key);
    walk.set_stat_if_wanted("NANDInfo", [&] { return gather_nand_info(platform); });
    walk.set_stat_if_wanted("CalculateDiskUsage", [] { return std::optional<common::Value>("OkilyDokily"); });
    std::optional<std::optional<common::Value>> usage;  // asked once, on first need
    for (auto capacity : kCapacityKeys) {
        walk.set_stat_if_wanted(capacity, [&]() -> std::optional<common::Value> {
            if (!usage) usage = platform.copy_property("DiskUsage");
            const common::Value* entry = *usage ? (*usage)->find(capacity) : nullptr;
            return entry ? std::optional<common::Value>(*entry) : std::nullopt;
        });
    }
    if (domain == kFactoryDiskUsageDomain) {
        for (auto folder : kFactoryFolders)
            walk.set_stat_if_wanted(folder.key, [&] {
                return std::optional<common::Value>(common::Value::uint64(copy_directory_usage(folder.path)));
            });
    }
    return std::move(walk).result();
}

}  // namespace brockeld
