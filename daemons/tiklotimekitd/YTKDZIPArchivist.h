#pragma once
// PKZip archives of folders: packing a folder (following links, as a face's "Resources" link
// must be packed with what it points at) into memory on the caller's thread, over libarchive;
// unpacking bytes into a folder through the platform's zip extractor, completing on the
// archivist's own serial queue.
//
// Unpacking is outside input: only folders and regular files are made, each beneath the target
// folder; an absolute name, a ".." step, a link, a hard link or a device fails the archive,
// and so do more entries or more bytes than the limits ("ArchiveMaximumEntries",
// "ArchiveMaximumBytes" of the daemon's preference domain, 10000 entries and 256 MiB by default).

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace tiklotimekitd {

class YTKDZIPArchivist {
public:
    YTKDZIPArchivist();

    // The archive of a file or folder (device path); none when nothing could be read. A partial
    // archive after an error is still returned, as the format's readers expect.
    std::optional<common::Bytes> zippedDataForPath(const std::string& devicePath) const;
    // Unpacks into `devicePath` (which must exist) and then calls `completion` once, on the
    // archivist's queue, with whether it succeeded.
    void unzipStream(common::Bytes stream, std::string devicePath, common::OnceCallback<void(bool)> completion) const;

    struct Limits {
        std::size_t entries;
        std::uint64_t bytes;
    };
    static Limits limits();

private:
    platform::Queue unzipQueue_;
};

}  // namespace tiklotimekitd
