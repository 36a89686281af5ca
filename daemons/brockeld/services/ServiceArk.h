#pragma once
// The service map: the host-link services a host may ask brockeld to start, by name, with the
// rules for starting them. Built at start from the map compiled into the program and from the
// service agents of developer disk images, mounted then or later; entries are added, never
// replaced or removed. Also the running-instance counts of services with an instance limit.
// Every operation runs synchronously on the map's serial queue.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace brockeld {

struct service_ark;

inline constexpr std::string_view kServiceAgentsDirectory = "/Library/Brockel/ServiceAgents";
inline constexpr std::string_view kNewServiceAvailableNotification = "com.tamsor.mobile.new_service_available";

// None when the map or its queue cannot be made.
service_ark* service_ark_load();
// A map with the given entries only (tests).
service_ark* service_ark_create(const common::Value& map);
void service_ark_free(service_ark* ark);

std::optional<common::Value> service_ark_copy_entry(service_ark* ark, std::string_view name);
// False when the name is taken.
bool service_ark_add_entry(service_ark* ark, std::string_view name, const common::Value& entry);
// False when `limit` (0: none) instances already run.
bool service_ark_reserve_instance(service_ark* ark, std::string_view name, std::int64_t limit, std::uint64_t* instance);
void service_ark_release_instance(service_ark* ark, std::uint64_t instance);
std::int64_t service_ark_running_instances(service_ark* ark, std::string_view name);

// Adds the service agents under the mount, when the disk-image service lists `mount_path` (a
// device path) as a mounted disk image and the agents' files and folders, and the folders
// leading to them from the mount, are root's and not writable by others.
void load_agents_for_mount(service_ark* ark, std::string_view mount_path);
// Loads the agents of every image the disk-image service lists that this map has not seen
// listed before (an image unmounted since is forgotten, so mounting it again loads it again);
// true when there was such an image.
bool service_ark_load_new_mounts(service_ark* ark);
// From now on each mount notice of the disk-image service runs service_ark_load_new_mounts on
// `queue` and, when an image was new, posts kNewServiceAvailableNotification; the notice's
// poster names no path. Also runs once at once, for an image mounted since the map was loaded.
// The registration keeps the observation; an empty one when it cannot be made.
platform::notify::Registration service_ark_observe_mounts(service_ark* ark, platform::Queue queue);

// The process's map (none before start-up installs it).
service_ark* brockel_services();
void brockel_install_services(service_ark* ark);

}  // namespace brockeld
