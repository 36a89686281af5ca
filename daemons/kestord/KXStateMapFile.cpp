/*
 * Keeps a map in memory in step with its file: map() loads on demand, set() replaces and writes,
 * and removeFile() forgets the map, so the next map() reads the path again.
 */
#include "daemons/kestord/KXStateMapFile.h"

#include <cerrno>
#include <cstring>

#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXLog.h"
#include "libs/kestorinstall/KXUtilities.h"

namespace kestor {

// Edits made through the returned reference reach the file only when set() is called.
common::Dictionary& KXStateMapFile::map() {
    if (!map_) {
        auto read = KX_dictionaryWithContentsOfURL(path_);
        map_ = read ? std::move(*read) : common::Dictionary{};
    }
    return *map_;
}

void KXStateMapFile::set(std::optional<common::Dictionary> map) {
    if (map && !map->empty()) {
        // Stored before writing, which is why a failed write loses nothing in memory.
        map_ = std::move(map);
        if (auto written = KX_writeToURL(*map_, path_, format_); !written) {
            KX_LOG(kKXLogError, "%{public}s", writeFailure_);
            KX_LOG(kKXLogDebug, "Writing %@ failed: %@", path_, written.error());
        }
        return;
    }
    removeFile();
}

void KXStateMapFile::removeFile() {
    map_.reset();
    if (auto removed = KXFileManager::defaultManager().removeItemAtURL(path_); !removed)
        KX_LOG(kKXLogError, "Failed to unlink no longer needed install map: %s", removed.error().localizedDescription());
}

}  // namespace kestor
