#include "daemons/brockeld/services/ServiceArk.h"

#include <fts.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelLog.h"
#include "platform/diskimages/DiskImages.h"
#include "platform/dispatch/Queue.h"

namespace brockeld {

extern const char kBuiltinServiceMap[];

struct service_ark {
    platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockeld.dark");
    common::Value map{common::Dictionary{}};
    std::map<std::uint64_t, std::string> instances;
    std::map<std::string, std::int64_t, std::less<>> running;
    std::set<std::string> listed_mounts;  // the disk images listed at the last look
};

namespace {

std::atomic<std::uint64_t> gNextInstance{0};
std::atomic<service_ark*> gServices{nullptr};

// Root's, and nobody else may change it.
bool ownedByRootOnly(const struct stat& info) { return info.st_uid == 0 && !(info.st_mode & S_IWOTH); }

}  // namespace

service_ark* service_ark_create(const common::Value& map) {
    auto* ark = new service_ark;
    if (map.isDictionary()) ark->map = map;
    return ark;
}

service_ark* service_ark_load() {
    auto* ark = new service_ark;
    const std::string_view text(kBuiltinServiceMap);
    if (!text.empty()) {
        auto parsed = common::plist::read(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        if (parsed && parsed->isDictionary()) ark->map = std::move(*parsed);
        else brockel_log("Bogus Service Map supplied");
    } else {
        brockel_log("Could not load service map");
    }
    service_ark_load_new_mounts(ark);
    return ark;
}

void service_ark_free(service_ark* ark) { delete ark; }

std::optional<common::Value> service_ark_copy_entry(service_ark* ark, std::string_view name) {
    if (!ark) return std::nullopt;
    return ark->queue.syncValue([&]() -> std::optional<common::Value> {
        const common::Value* entry = ark->map.find(name);
        return entry ? std::optional<common::Value>(*entry) : std::nullopt;
    });
}

bool service_ark_add_entry(service_ark* ark, std::string_view name, const common::Value& entry) {
    if (!ark) return false;
    return ark->queue.syncValue([&] {
        if (ark->map.find(name)) {
            brockel_log_as("service_ark_add_entry", "Overwriting service: %@ not allowed", std::string(name));
            return false;
        }
        ark->map.set(std::string(name), entry);
        return true;
    });
}

bool service_ark_reserve_instance(service_ark* ark, std::string_view name, std::int64_t limit, std::uint64_t* instance) {
    if (!ark || !instance) return false;
    return ark->queue.syncValue([&] {
        auto it = ark->running.find(name);
        const std::int64_t count = it == ark->running.end() ? 0 : it->second;
        if (limit != 0 && count + 1 > limit) return false;
        *instance = gNextInstance++;
        ark->running.insert_or_assign(std::string(name), count + 1);
        ark->instances.emplace(*instance, std::string(name));
        return true;
    });
}

void service_ark_release_instance(service_ark* ark, std::uint64_t instance) {
    if (!ark) return;
    ark->queue.sync([&] {
        auto it = ark->instances.find(instance);
        if (it == ark->instances.end()) return;
        auto running = ark->running.find(it->second);
        if (running != ark->running.end() && --running->second <= 0) ark->running.erase(running);
        ark->instances.erase(it);
    });
}

std::int64_t service_ark_running_instances(service_ark* ark, std::string_view name) {
    if (!ark) return 0;
    return ark->queue.syncValue([&]() -> std::int64_t {
        auto it = ark->running.find(name);
        return it == ark->running.end() ? 0 : it->second;
    });
}

void load_agents_for_mount(service_ark* ark, std::string_view mount_path) {
    brockel_log("Loading images for mount %@.", std::string(mount_path));
    // A mount is taken only as the mounting service lists it, never as someone else names it.
    if (!platform::diskimages::isMountedDiskImage(mount_path)) {
        brockel_log("%s is not a mounted disk image, ignoring", std::string(mount_path));
        return;
    }
    const std::string agents = std::string(mount_path) + std::string(kServiceAgentsDirectory);
    if (agents.size() >= 1024) {
        brockel_log("Path too long: %s%s", std::string(mount_path), std::string(kServiceAgentsDirectory));
        return;
    }
    const auto host = common::fs::hostPath(agents);
    struct stat info {};
    if (::stat(host.c_str(), &info) != 0) {
        if (errno != ENOENT) brockel_log("Failed to stat %s: %d (%s)", agents, errno, std::strerror(errno));
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        brockel_log("%s is not a directory, ignoring", agents);
        return;
    }
    // Every folder from the mount down: one others could change could be swapped for theirs.
    std::string folder(mount_path);
    for (std::string_view rest = kServiceAgentsDirectory;;) {
        const auto at = common::fs::hostPath(folder);
        if (::stat(at.c_str(), &info) != 0 || !ownedByRootOnly(info)) {
            brockel_log("%s is not root's alone, ignoring", folder);
            return;
        }
        if (rest.empty()) break;
        const auto next = rest.find('/', 1);
        folder += rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
    }
    char* roots[] = {const_cast<char*>(host.c_str()), nullptr};
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_COMFOLLOW, nullptr);
    if (!walk) {
        brockel_log("fts_open failed: %d (%s)", errno, std::strerror(errno));
        return;
    }
    while (FTSENT* node = ::fts_read(walk)) {
        if (node->fts_info == FTS_D && node->fts_level > 0 && !ownedByRootOnly(*node->fts_statp)) {
            brockel_log("%s is not root's alone, ignoring", std::string(node->fts_path));
            ::fts_set(walk, node, FTS_SKIP);
            continue;
        }
        if (node->fts_info != FTS_F) continue;
        const std::string_view file(node->fts_name);
        if (file.size() < 6 || file.substr(file.size() - 6) != ".plist") continue;
        if (!ownedByRootOnly(*node->fts_statp)) {
            brockel_log("%s is not root's alone, ignoring", std::string(node->fts_path));
            continue;
        }
        auto entry = common::plist::readFile(node->fts_path);
        if (!entry || !entry->isDictionary()) {
            brockel_log("Failed to load %s.", std::string(node->fts_path));
            continue;
        }
        const std::string* label = entry->stringAt("Label");
        if (!label) {
            brockel_log("%s did not contain a label.", std::string(node->fts_path));
            continue;
        }
        auto fixed = platform::diskimages::fixEntry(*entry, mount_path);
        if (!fixed) {
            brockel_log("Failed to copy/fix %s.", std::string(node->fts_path));
            continue;
        }
        service_ark_add_entry(ark, *label, *fixed);
    }
    ::fts_close(walk);
}

bool service_ark_load_new_mounts(service_ark* ark) {
    if (!ark) return false;
    auto devices = platform::diskimages::copyDevices();
    if (!devices) {
        brockel_log("Could not list the mounted disk images: %@", devices.error());
        return false;
    }
    std::set<std::string> listed;
    for (const auto& device : *devices) {
        const std::string* type = device.stringAt("DeviceType");
        const std::string* mount = device.stringAt("MountPath");
        if (type && *type == platform::diskimages::kDiskImageType && mount) listed.insert(*mount);
    }
    // Each image is claimed once on the map's queue, so two looks at once load it once.
    std::vector<std::string> fresh;
    ark->queue.sync([&] {
        for (const auto& mount : listed)
            if (!ark->listed_mounts.contains(mount)) fresh.push_back(mount);
        ark->listed_mounts = std::move(listed);
    });
    for (const auto& mount : fresh) load_agents_for_mount(ark, mount);
    return !fresh.empty();
}

platform::notify::Registration service_ark_observe_mounts(service_ark* ark, platform::Queue queue) {
    auto loadNew = [ark] {
        if (!service_ark_load_new_mounts(ark)) return;
        if (auto posted = platform::notify::post(kNewServiceAvailableNotification); !posted)
            brockel_log_as("mounted_image_callback", "Could not post %s: %@", std::string(kNewServiceAvailableNotification),
                           posted.error());
    };
    auto registration = platform::notify::registerHandler(platform::diskimages::kMountNotification, queue, loadNew);
    if (!registration) {
        brockel_log_as("notification_worker", "Could not observe disk image mounts: %@", registration.error());
        return {};
    }
    queue.async(loadNew);
    return std::move(*registration);
}

service_ark* brockel_services() { return gServices.load(); }
void brockel_install_services(service_ark* ark) { gServices.store(ark); }

}  // namespace brockeld
