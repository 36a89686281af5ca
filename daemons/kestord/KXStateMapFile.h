#pragma once
// A small persistent map of the daemon (the system-app states, the uninstalled apps): loaded
// from its property-list file on first use, written through atomically on every change, and
// the file removed once the map is empty. An unreadable file counts as an empty map; a failed
// write (its owner's text alone at error level, the cause at debug) or removal is logged and the map in memory keeps the change. Not thread-safe: its
// owner touches it only on its own serial queue.

#include <optional>
#include <string>

#include "common/plist/PropertyList.h"
#include "common/value/Value.h"

namespace kestor {

class KXStateMapFile {
public:
    KXStateMapFile(std::string path, common::plist::Format format, const char* writeFailure)
        : path_(std::move(path)), format_(format), writeFailure_(writeFailure) {}

    // The map, loaded (or started empty) when none is held.
    common::Dictionary& map();
    // `map` becomes the map and is written; an empty one (or none) removes the file.
    void set(std::optional<common::Dictionary> map);
    bool loaded() const { return map_.has_value(); }
    const std::string& path() const { return path_; }
    // Removes the file (and forgets the map) without writing anything.
    void removeFile();

private:
    std::string path_;
    common::plist::Format format_;
    const char* writeFailure_;
    std::optional<common::Dictionary> map_;
};

}  // namespace kestor
