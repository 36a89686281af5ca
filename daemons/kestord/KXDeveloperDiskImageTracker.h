#pragma once
// The apps of mounted developer disk images, which the app registry must know while an image
// is mounted and forget once it is gone. "DiskImagesInfo.plist" in the daemon's data directory
// remembers, per disk-image applications directory, {"IDToPathMap": {id -> path}, "Time":
// modification time in seconds}; a directory that appeared, changed or went away is scanned,
// its new apps registered with the registry and its vanished ones unregistered. Registrations
// run in order on their own queue, each batch unregistering before it registers.
//
// Only mount paths the mounted-image list names are followed, never "/private/var/debug_mount…";
// a directory that goes away drops its own record alone.

#include <cstdint>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "daemons/kestord/KXStateMapFile.h"
#include "platform/dispatch/Queue.h"

namespace kestor {

class KXDeveloperDiskImageTracker {
public:
    static KXDeveloperDiskImageTracker& sharedTracker();

    // Every directory that is a disk-image applications directory now or has a record.
    void checkDeveloperMount();
    // The disk-image event's mount path (none: logged).
    void imageMounted(const std::optional<std::string>& mountPath);
    void checkMountPoint(const std::string& directory);
    // The apps and plug-ins of one directory, identifier -> entry; none when it cannot be listed.
    std::optional<common::Dictionary> scanDirectory(const std::string& directory);
    // What a full gather (its receipt) / an enumerating one (id -> path of the entries on a
    // mounted image) told the registry, recorded per disk-image applications directory.
    void recordLastLSDict(const std::optional<common::Dictionary>& receipt);
    void recordLastLSDiskImageAppPathMap(const common::Dictionary& identifierToPath);

private:
    KXDeveloperDiskImageTracker();
    // Replaces the directory's record in `map` by the apps of `identifierToPath` under it.
    static void recordForDirectory(common::Dictionary& map, const common::Dictionary& identifierToPath, const std::string& directory);
    static std::optional<std::int64_t> _dirStatTime(const std::string& directory);
    // On mapAccessQueue_.
    void _onQueue_RegisterAppsWithLS(const std::optional<common::Dictionary>& toRegister, const common::Dictionary& toUnregister,
                                     const std::string& directory, std::optional<std::int64_t> time);

    platform::Queue mapAccessQueue_;
    platform::Queue lsRegisterQueue_;
    KXStateMapFile map_;
};

}  // namespace kestor
