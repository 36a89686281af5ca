/*
 * Answers reads of the two disk-usage domains. copy_disk_usage offers each key with a getter to a
 * UsageWalk, which runs the getter only when that key is wanted or when no key was named, so a
 * single read pays only for its own key. Application usage takes another path: reading
 * CalculateDiskUsage merely queues a calculation, which later writes its total into the store
 * under both domains. The calculations share an atomic cache of the static part and a group
 * through which a caller can wait for them.
 */
#include "daemons/brockeld/DiskUsage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <memory>
#include <functional>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/NandExporter.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Group.h"
#include "platform/ipc/Transaction.h"
#include "platform/photolibrary/PhotoLibrary.h"

namespace brockeld {

namespace {

// Host paths this long or longer are left out of the sum, which also limits how deep
// directoryUsage can recurse.
constexpr std::size_t kMaxPathLength = 1024;

// Each is looked up under the same name inside the device's DiskUsage property; a figure missing
// there is simply not reported.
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

constexpr std::uint64_t kUsageUnknown = ~std::uint64_t{0};
// The apps' static usage, all ones while unknown. Read and written whole; two calculations may
// run at once and each completes on its own.
std::atomic<std::uint64_t> gStaticApplicationUsage{kUsageUnknown};

// Allocated once and never destroyed, so a calculation still running while the process exits does
// not lose its group.
const platform::Group& applicationUsageCalculations() {
    static const platform::Group* running = new platform::Group();
    return *running;
}

// Adds one installed app's usage to the running totals (its static part only when asked).
void add_application_usage(const platform::appregistry::ApplicationProxy& app, std::uint64_t& dynamic_total,
                           std::uint64_t* static_total) {
    dynamic_total += app.dynamicDiskUsage.value_or(0);
    if (static_total) *static_total += app.staticDiskUsage.value_or(0);
}

// Sums allocated blocks, which st_blocks counts in units of 512 bytes, not file lengths: a 1-byte
// file occupying 8 blocks adds 4096. Directories add only their contents, not their own blocks. A
// directory that cannot be opened counts as 0, so a missing folder reads as empty.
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
        // lstat describes a link itself, so a link to a directory is not entered and a loop of
        // links cannot trap the recursion. An entry that cannot be examined is skipped.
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
        // Skips the getter itself, not just its result: a read of NANDInfo must not start the
        // calculation behind CalculateDiskUsage.
        if (done() || (wanted_ && *wanted_ != key)) return false;
        auto value = getter();
        if (!value) brockel_log_as("copy_disk_usage", "Could not get value for %s", std::string(key));
        if (wanted_) {
            // Taken even when empty, so a wanted key without a value makes result() return none
            // instead of an empty dictionary.
            answer_ = std::move(value);
            return true;
        }
        if (value) all_.insert_or_assign(std::string(key), std::move(*value));
        return false;
    }
    // Callable only on an expiring walk because it moves the collected values out. With no wanted
    // key the answer is a dictionary, even if nothing was found.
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

void reset_application_usage_cache() { gStaticApplicationUsage.store(kUsageUnknown); }

void wait_for_application_usage() { applicationUsageCalculations().wait(); }

void calculate_application_usage(data_ark* store) {
    // Begun before the block is queued and ended as the block's last step, so the transaction also
    // covers the time spent waiting in the background queue.
    platform::ipc::beginTransaction();
    applicationUsageCalculations().async(platform::Queue::global(platform::QualityOfService::Background), [store] {
        brockel_log_extended_as("calculate_application_usage", "Calculating the application usage");
        // Loaded once, so the whole run keeps to one decision about summing the static part even
        // if the cache changes meanwhile.
        const std::uint64_t cached = gStaticApplicationUsage.load();
        std::uint64_t dynamic_total = 0, static_total = 0;
        auto apps = platform::appregistry::ApplicationWorkspace::defaultWorkspace().allInstalledApplications();
        if (!apps) brockel_log_as("calculate_application_usage", "Could not enumerate the applications: %@", apps.error());
        for (const auto& app : apps ? *apps : platform::appregistry::ApplicationProxies{})
            add_application_usage(app, dynamic_total, cached == kUsageUnknown ? &static_total : nullptr);
        // With 300 static and 50 dynamic bytes the first run caches 300 and stores 350; a later
        // run finding 70 dynamic bytes reuses the 300 and stores 370.
        if (cached == kUsageUnknown) gStaticApplicationUsage.store(static_total);
        else static_total = cached;
        const auto total = static_cast<std::int64_t>(static_total + dynamic_total);
        data_ark_set_int64(store, kDiskUsageDomain, "MobileApplicationUsage", total);
        data_ark_set_int64(store, kFactoryDiskUsageDomain, "MobileApplicationUsage", total);
        platform::ipc::endTransaction();
    });
}

// The key is only checked, not used to choose what is measured: both accepted keys yield the same
// total.
std::optional<std::uint64_t> copy_photo_library_usage(std::string_view key) {
    if (key != "PhotoUsage" && key != "CameraUsage") return std::nullopt;
    struct Sizes {
        std::uint64_t total = 0;
        std::uint32_t seen = 0;
        platform::Semaphore done;
    };
    constexpr std::uint32_t kKinds = platform::photolibrary::kLibrarySizeOnDisk;
    // Owned jointly with the callback, so the counters stay valid for as long as the library keeps
    // the callback.
    auto sizes = std::make_shared<Sizes>();
    platform::photolibrary::getLibrarySizes(platform::Queue::serial("com.tamsor.mobile.brockeld.photo-usage"), kKinds,
                                            [sizes](std::uint32_t kind, std::uint64_t size) {
                                                // Sizes of zero or all ones add nothing, but their
                                                // kind is still marked as seen below; otherwise the
                                                // wait would not end.
                                                if (size != 0 && size != kUsageUnknown) sizes->total += size;
                                                sizes->seen |= kind;
                                                if (sizes->seen == kKinds) sizes->done.signal();
                                            });
    // The photo library always answers, and answers at once.
    sizes->done.wait();
    return sizes->total;
}

std::optional<common::Value> copy_disk_usage(brockel_platform& platform, data_ark* store, std::string_view domain, Name key) {
    UsageWalk walk(key);
    walk.set_stat_if_wanted("NANDInfo", [&] { return gather_nand_info(platform); });
    // The fixed reply says only that a calculation was queued, not that it has finished. A read
    // without a key starts one too.
    walk.set_stat_if_wanted("CalculateDiskUsage", [store] {
        calculate_application_usage(store);
        return std::optional<common::Value>("OkilyDokily");
    });
    std::optional<std::optional<common::Value>> usage;  // asked once, on first need
    for (auto capacity : kCapacityKeys) {
        walk.set_stat_if_wanted(capacity, [&]() -> std::optional<common::Value> {
            // The outer optional tells "not asked yet" from "asked without an answer", so a device
            // that gave nothing is not asked again for the remaining capacity keys.
            if (!usage) usage = platform.copy_property("DiskUsage");
            const common::Value* entry = *usage ? (*usage)->find(capacity) : nullptr;
            return entry ? std::optional<common::Value>(*entry) : std::nullopt;
        });
    }
    if (domain == kFactoryDiskUsageDomain) {
        for (const char* photos : {"PhotoUsage", "CameraUsage"})
            walk.set_stat_if_wanted(photos, [photos]() -> std::optional<common::Value> {
                auto size = copy_photo_library_usage(photos);
                return size ? std::optional<common::Value>(common::Value::uint64(*size)) : std::nullopt;
            });
        for (auto folder : kFactoryFolders)
            walk.set_stat_if_wanted(folder.key, [&] {
                return std::optional<common::Value>(common::Value::uint64(copy_directory_usage(folder.path)));
            });
    }
    return std::move(walk).result();
}

}  // namespace brockeld
